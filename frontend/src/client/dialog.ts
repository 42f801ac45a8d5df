// The dialog module, loaded on first use by the file pickers so that the first screen does not carry it.
import { bridgeCanListFolders, bridgeOpenDialog, bridgeSaveDialog, type OpenDialogOptions, type SaveDialogOptions } from "../bridge";
import { chooseInPage } from "./served-chooser";

// What the served host answers for a native dialog it cannot show.
export const kNeedsDesktopWindowText = "此功能需要桌面窗口，网页模式下不可用。";

export async function open(options: OpenDialogOptions): Promise<unknown> {
  const frozen = Object.freeze({ ...options });
  try {
    return await bridgeOpenDialog(frozen);
  } catch (error) {
    // Served to a browser: the page's own chooser lists the folders through the host instead.
    if (error === kNeedsDesktopWindowText && bridgeCanListFolders()) return chooseInPage(frozen);
    throw error;
  }
}

export function save(options: SaveDialogOptions): Promise<unknown> {
  return bridgeSaveDialog(Object.freeze({ ...options }));
}
