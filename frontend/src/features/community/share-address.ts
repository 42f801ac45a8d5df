// The program's public download address: a share on a public cloud drive. The drive's own address may be set by
// the page's build configuration; the share path and its extraction code are fixed.
const kDefaultDrive = "https://pan.baidu.com";

export function shareAddress(drive: string = String(import.meta.env.VITE_KORVEL_SHARE_DRIVE_URL ?? "")): string {
  const base = (drive.trim() || kDefaultDrive).replace(/\/+$/, "");
  return `${base}/s/Kd3mQx9LpZr7Tw2Nc5Vb8Hs-A1?pwd=tq7v#`;
}
