// The routines every page script shares: messages, site tests, text.
import { KEY, openPage, readMessage, sharedRoutines } from './testing/harness.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function routines(url = 'http://www.nexusmods.test/games/skyrim', html = '<html><body></body></html>') {
  const page = openPage(url, html);
  return { page, mm: sharedRoutines(page) };
}

describe('a message', () => {
  it.each([
    ['mmscheme-card', { source: 'nexus', domain: 'skyrim', modId: '12', name: 'A & B = "C" #1?', description: '名 100%', imageUrl: '', pageUrl: 'http://www.nexusmods.test/skyrim/mods/12' }],
    ['mmscheme-ws', { appId: 294100, itemId: 123456789, name: "It's <b>\u2028</b>" }],
    ['mmscheme-auth', { v: true, u: 'http://www.nexusmods.test/?a=1&b=2' }],
    ['mmscheme-meta', { downloadUrl: 'http://dl.test/a b.zip', pageUrl: 'http://www.nexusmods.test/' }],
  ])('%s carries its record percent-encoded after the prefix, then the key', (scheme, record) => {
    const { page, mm } = routines();
    mm.mmSend(scheme, record);
    expect(page.sent).toHaveLength(1);
    const address = page.sent[0];
    expect(address.startsWith(`${scheme}:?d=`)).toBe(true);
    const payload = address.slice(scheme.length + 4, address.indexOf('&mmk='));
    expect(payload).toBe(encodeURIComponent(JSON.stringify(record)));
    expect(payload).not.toMatch(/[&#?\s"<>]/);
    expect(readMessage(address)).toEqual({ scheme, record, key: KEY });
  });
});

describe('the site tests', () => {
  it.each([
    ['www.nexusmods.test', 'nexusmods.test', true],
    ['nexusmods.test', 'nexusmods.test', true],
    ['WWW.NexusMods.Test', 'nexusmods.test', true],
    ['nexusmods.test.evil.test', 'nexusmods.test', false],
    ['evilnexusmods.test', 'nexusmods.test', false],
    ['thunderstore.test', 'thunderstore.test', true],
    ['thunderstore.test.evil.test', 'thunderstore.test', false],
    ['steamcommunity.test', 'steamcommunity.test', true],
    ['steamcommunity.testing.test', 'steamcommunity.test', false],
  ])('%s is on %s: %s', (host, domain, on) => {
    const { mm } = routines(`http://${host}/page`);
    expect(mm.mmHostIsOn(domain)).toBe(on);
  });
});

describe('HTML to plain text', () => {
  it.each([
    ['entities one after another', '&amp;lt;b&amp;gt; &quot;q&quot; &#39;a&apos; &nbsp;x', '<b> "q" \'a\' x'],
    ['one pass per entity', '&amp;amp; &amp;quot;', '&amp; "'],
    ['line tags', 'one<br>two<br/>three</p>four</div>five</li>six</h3>seven</tr>eight</section>nine', 'one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine'],
    ['other tags removed, spaces collapsed', '<span class="x">  a \t  <b>bold</b>\n</span>', 'a bold'],
    ['empty lines dropped', '<p>  </p><p>text</p><br><br>', 'text'],
  ])('%s', (_, html, expected) => {
    expect(routines().mm.mmHtmlToText(html)).toBe(expected);
  });
});

describe('the boilerplate test', () => {
  it.each([
    ['The Open-Source Mod Manager from Nexus Mods', true],
    ['the open source mod manager for everyone', true],
    ['强大开源的工具', true],
    ['一个开源模组管理器', true],
    ['A mod that manages open sources of light', false],
    ['', false],
  ])('%s: %s', (text, boilerplate) => {
    expect(routines().mm.mmIsBoilerplate(text)).toBe(boilerplate);
  });
});

describe('the body description', () => {
  const long40 = 'This description has exactly forty chars';
  const short39 = 'This description has only thirty-nine c';
  const plain80 = 'A plain div text that is long enough for the third step, eighty characters in all';

  it('has the fixtures it means', () => {
    expect([long40.length, short39.length, plain80.length]).toEqual([40, 39, 81]);
  });

  it.each([
    ['the fetched container of 40 characters', `<div id="mod_description_container">${long40}</div></div>`, '', long40],
    ['a data-e2eid container, to the first closing pair', `<div data-e2eid="mod-description"><p>${long40}</p></div></div><div>more</div>`, '', long40],
    ['a fetched container of 39 characters gives way to the page', `<div id="mod-description">${short39}</div></div>`,
      `<div class="mod_description">${long40} here</div>`, `${long40} here`],
    ['the page container of 39 characters ends the container step', '', `<div class="mod_description">${short39}</div><div>${plain80}</div>`, plain80],
    ['the longest plain div needs 80 characters', '', `<div>${plain80.slice(0, 79)}</div>`, ''],
    ['a div with a mod link is not plain', '', `<div>${plain80} <a href="/games/x/mods/1">x</a></div>`, ''],
  ])('%s', (_, html, pageBody, expected) => {
    const { mm } = routines('http://www.nexusmods.test/x', `<html><body>${pageBody}</body></html>`);
    expect(mm.mmBodyDescription(html, true)).toBe(expected);
  });

  it('skips a page container that holds a card button, and cuts at 1,200 characters', () => {
    const words = 'word '.repeat(400).trim();
    const { mm } = routines('http://www.nexusmods.test/x',
      `<html><body><div class="mod_description">${long40}<button data-mm-dl="1">b</button></div><div id="mod-description">${words}</div></body></html>`);
    expect(mm.mmBodyDescription('', true)).toBe(words.slice(0, 1200));
    expect(mm.mmBodyDescription('', false)).toBe(`${long40}b`);
  });
});
