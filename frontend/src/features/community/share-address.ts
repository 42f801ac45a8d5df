// The program's public download address: a share on a public cloud drive. The drive's address comes from the
// endpoints record ("shareDrive"); without one the public drive below holds the share. The share path and its
// extraction code are fixed.
const kDefaultDrive = "https://pan.baidu.com";

export function shareAddress(drive: string | null | undefined): string {
  const base = ((drive ?? "").trim() || kDefaultDrive).replace(/\/+$/, "");
  return `${base}/s/Kd3mQx9LpZr7Tw2Nc5Vb8Hs-A1?pwd=tq7v#`;
}
