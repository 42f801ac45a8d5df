// Loads the browsing view's page scripts into the test's jsdom window as the
// view does (the view's settings and the shared routines in front, the script
// in its own error guard), with a `location` of the test's that records the
// addresses the script navigates to. jsdom draws nothing, so element boxes
// come from a `data-box="WxH"` attribute and the window is 1000 x 800.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const folder = join(dirname(fileURLToPath(import.meta.url)), '..');

export const KEY = '0123456789abcdef0123456789abcdef0123456789abcdef';
export const CONFIG = {
  key: KEY,
  sites: { nexus: 'nexusmods.test', thunderstore: 'thunderstore.test', steamCommunity: 'steamcommunity.test' },
  bases: { nexus: 'http://www.nexusmods.test', thunderstore: 'http://thunderstore.test', translate: 'http://translate.test' },
};

function text(name) {
  return readFileSync(join(folder, name), 'utf8');
}

function wrapped(body, tail) {
  return `'use strict';\nvar MM_CONFIG = ${JSON.stringify(CONFIG)};\n${text('common.js')}\ntry {\n(function () {\n${body}\n})();\n} catch (e) {}\n${tail}`;
}

const originalHistory = { pushState: history.pushState, replaceState: history.replaceState };

Object.defineProperty(HTMLElement.prototype, 'getBoundingClientRect', {
  configurable: true,
  value() {
    const [width, height] = String(this.getAttribute('data-box') || '0x0').split('x').map(Number);
    return { width, height, x: 0, y: 0, left: 0, top: 0, right: width, bottom: height };
  },
});
Object.defineProperty(HTMLElement.prototype, 'innerText', {
  configurable: true,
  get() {
    return this.textContent;
  },
});

// A fresh page at `url` holding `html`: what earlier scripts left on the window is gone.
export function openPage(url, html) {
  for (const name of Object.keys(window)) if (name.startsWith('__mm')) delete window[name];
  history.pushState = originalHistory.pushState;
  history.replaceState = originalHistory.replaceState;
  jsdom.reconfigure({ url });
  window.innerWidth = 1000;
  window.innerHeight = 800;
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  document.replaceChild(document.importNode(parsed.documentElement, true), document.documentElement);
  const sent = [];
  const location = {
    get href() {
      return window.location.href;
    },
    set href(address) {
      sent.push(String(address));
    },
  };
  return { sent, location };
}

// Runs a script file of the view in the page `openPage` answered.
export function runScript(page, name) {
  new Function('location', wrapped(text(name), ''))(page.location);
}

// The shared routines, for the tables of their cases.
export function sharedRoutines(page) {
  return new Function('location', wrapped('', 'return { mmMessage, mmSend, mmHtmlToText, mmDecodeEntities, mmBodyDescription, mmIsBoilerplate, mmHostIsOn, mmNexusModPage };'))(page.location);
}

// The record of a message the script sent: its scheme and its JSON.
export function readMessage(address) {
  const match = /^([a-z-]+):\?d=([^&]*)&mmk=(.*)$/.exec(address);
  if (!match) throw new Error(`not a message: ${address}`);
  return { scheme: match[1], record: JSON.parse(decodeURIComponent(match[2])), key: match[3] };
}

// Lets the promises that are ready run (a fetch's answer, its text).
export async function settle() {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

// The tree observers' last reports arrive while the window is still there.
afterEach(async () => {
  await settle();
});

// The scripts' tree observers stay with the last page, which jsdom's closing then leaves alone.
afterAll(() => {
  document.replaceChild(document.createElement('html'), document.documentElement);
});

function implOf(wrapper) {
  const symbol = Object.getOwnPropertySymbols(wrapper).find((s) => String(s) === 'Symbol(impl)');
  return wrapper[symbol];
}

// A click as a person makes it. Events that a script dispatches are never trusted (what the page's own script
// could do), so the test dispatches its click inside jsdom the way jsdom dispatches the events it makes itself.
export function personClick(element) {
  const event = implOf(new MouseEvent('click', { bubbles: true, cancelable: true }));
  event.isTrusted = true;
  implOf(element)._dispatch(event);
  return event;
}
