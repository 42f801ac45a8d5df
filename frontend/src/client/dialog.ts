// The dialog module, loaded on first use by the file pickers so that the first screen does not carry it.
import { bridgeOpenDialog, type OpenDialogOptions } from "../bridge";

export function open(options: OpenDialogOptions): Promise<unknown> {
  return bridgeOpenDialog(Object.freeze({ ...options }));
}
