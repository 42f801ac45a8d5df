// What the browser tests of the game box page share: the page served from its source folder
// on 127.0.0.1, headless Chromium, and a browser context that refuses every request to any
// other host and hands the page its test-only settings.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const pageRoot = path.resolve(here, '../../../gamebox/page');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.jpg': 'image/jpeg', '.json': 'application/json', '.png': 'image/png', '.mkv': 'video/x-matroska' };

// Starts the page server and the browser. With `files`, a local file below that folder is
// also served at "/__file?path=<full path>", as the shell's asset protocol does for the page.
export async function startHarness({ files = null } = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let file;
    if (files && url.pathname === '/__file') {
      file = path.resolve(url.searchParams.get('path') || '/');
      if (!file.startsWith(files + path.sep)) file = '';
    } else {
      const rel = decodeURIComponent(url.pathname);
      file = path.join(pageRoot, rel === '/' ? '/index.html' : rel);
      if (!file.startsWith(pageRoot)) file = '';
    }
    if (!file || !fs.existsSync(file)) { res.statusCode = 404; return res.end(); }
    res.setHeader('Content-Type', TYPES[path.extname(file)] || 'application/octet-stream');
    res.end(fs.readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  return {
    browser,
    origin,
    fileBase: `${origin}/__file?path=`,
    // A 1280 × 800 context whose page sees `settings` as its test-only global.
    async newContext(settings) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
      await context.route('**/*', (route) => {
        const url = new URL(route.request().url());
        return url.hostname === '127.0.0.1' ? route.continue() : route.abort();
      });
      await context.addInitScript((c) => { window.__ZUB_TEST__ = c; }, settings);
      return context;
    },
    async close() {
      await browser.close();
      server.closeAllConnections?.();
      await new Promise((ok) => server.close(ok));
    }
  };
}
