// Where the settings form sends the user for a DeepSeek API key: the platform's key page.
// The platform's address is the endpoints record's `deepseekPlatform`; until the page reads that record, the
// record's own default stands here.
export const kDefaultDeepseekPlatform = "https://platform.deepseek.com";

export function deepseekPlatformAddress(): string {
  return kDefaultDeepseekPlatform;
}

export function apiKeyPageAddress(platform: string = deepseekPlatformAddress()): string {
  return `${platform.replace(/\/+$/, "")}/api_keys`;
}
