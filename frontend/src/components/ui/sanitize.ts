// The one HTML sanitiser of the page. Markup that comes from outside (the content backend, remote pages) is shown
// only after passing through here, with an explicit list of tags and attributes.
import DOMPurify from "dompurify";

export interface SanitizeRules {
  tags: readonly string[];
  attributes: readonly string[];
}

let pictureRuleInstalled = false;

// Pictures may only load from the web: a data, blob, file or script address in an "img" loses its source. The
// rule is installed once for the whole page, before the first use.
function installPictureRule(): void {
  if (pictureRuleInstalled) return;
  pictureRuleInstalled = true;
  DOMPurify.addHook("uponSanitizeAttribute", (node, data) => {
    if (node.nodeName === "IMG" && data.attrName === "src" && !/^https?:\/\//i.test(data.attrValue)) data.keepAttr = false;
  });
}

export function sanitizeHtml(html: string, rules: SanitizeRules): string {
  installPictureRule();
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: [...rules.tags],
    ALLOWED_ATTR: [...rules.attributes],
    ALLOW_DATA_ATTR: false,
    // The attribute list is exact: the sanitiser's own allowance for aria attributes would widen it.
    ALLOW_ARIA_ATTR: false,
  });
}
