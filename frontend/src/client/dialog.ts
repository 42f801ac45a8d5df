// The dialog module, loaded on first use by the file pickers so that the first screen does not carry it.
import { bridgeOpenDialog, bridgeSaveDialog, type OpenDialogOptions, type SaveDialogOptions } from "../bridge";

export function open(options: OpenDialogOptions): Promise<unknown> {
  return bridgeOpenDialog(Object.freeze({ ...options }));
}

export function save(options: SaveDialogOptions): Promise<unknown> {
  return bridgeSaveDialog(Object.freeze({ ...options }));
}
