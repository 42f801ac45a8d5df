// Where the settings form sends the user for a DeepSeek API key: the key page of the endpoints record's
// `deepseekPlatform` (the record's default until the program's answer is in).
import { currentEndpoints, kDefaultEndpoints } from "../../client/endpoints";

export function deepseekPlatformAddress(): string {
  return currentEndpoints()?.deepseekPlatform ?? kDefaultEndpoints.deepseekPlatform;
}

export function apiKeyPageAddress(platform: string = deepseekPlatformAddress()): string {
  return `${platform.replace(/\/+$/, "")}/api_keys`;
}
