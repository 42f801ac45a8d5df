// The missing-page notice: "404" as a word and one of the phrases.
import { openPage, runScript } from './testing/harness.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the not-found patterns', () => {
  it.each([
    ['404 Not Found', '', true],
    ['Error 404', 'We can\'t seem to find the page you\'re looking for', true],
    ['Mods', '<h1>错误 404</h1><p>页面不存在</p>', true],
    ['Oops', '<h2>404</h2><p>The page you are looking for has moved</p>', true],
    ['HTTP error codes', '<p>A 404 is what a server answers for a missing page.</p>', false],
    ['Build 4040 not found', '', false],
    ['Not Found', '<p>nothing here</p>', false],
  ])('%s %s: %s', (title, body, missing) => {
    const page = openPage('http://www.nexusmods.test/x', `<html><head><title>${title}</title></head><body>${body}</body></html>`);
    runScript(page, 'not_found_guard.js');
    const overlay = document.getElementById('__mm_notfound_overlay__');
    expect(Boolean(overlay)).toBe(missing);
    if (missing) expect(overlay.textContent).toBe('该网址没有相关mod');
  });
});
