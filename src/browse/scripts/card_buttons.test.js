// The card-button script on fixture pages: which links are mods, which
// elements are cards, what a card's request holds, and what a click sends.
import { openPage, readMessage, runScript, settle, personClick } from './testing/harness.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const LONG = 'A long card description that easily passes the sixty characters needed to skip the fetch.';

function card({ href = '/games/skyrim/mods/1234', box = '300x260', name = 'Probe Mod', text = LONG, image = '/img/probe.jpg' } = {}) {
  return `<div class="mod-tile" data-box="${box}"><a href="${href}"><img src="${image}" data-box="280x140"></a>` +
    `<h3>${name}</h3><p>${text}</p><a href="${href}">more</a></div>`;
}

function nexusPage(body, url = 'http://www.nexusmods.test/games/skyrim/mods') {
  const page = openPage(url, `<html><head><title>Mods</title></head><body>${body}</body></html>`);
  runScript(page, 'card_buttons.js');
  vi.advanceTimersByTime(200); // the first sweep after arming
  return page;
}

function buttons() {
  return [...document.querySelectorAll('[data-mm-dl]')];
}

function click(button) {
  personClick(button);
}

describe('the card-button script', () => {
  it('puts one button on a Nexus card, whose request carries the domain, the id and the canonical page', () => {
    const page = nexusPage(card());
    expect(window.__mmCardBtns).toBe(true);
    expect(buttons()).toHaveLength(1);
    expect(buttons()[0].textContent).toBe('⬇ 下载');
    expect(window.__mmCardResweep()).toBe(0);
    click(buttons()[0]);
    expect(page.sent).toHaveLength(1);
    expect(readMessage(page.sent[0])).toMatchObject({
      scheme: 'mmscheme-card',
      record: { source: 'nexus', domain: 'skyrim', modId: '1234', name: 'Probe Mod', description: LONG,
        imageUrl: 'http://www.nexusmods.test/img/probe.jpg', pageUrl: 'http://www.nexusmods.test/skyrim/mods/1234' },
    });
    expect(Object.keys(readMessage(page.sent[0]).record)).toEqual(['source', 'domain', 'modId', 'name', 'description', 'imageUrl', 'pageUrl']);
  });

  it.each([
    ['/games/skyrim/mods/1234', { domain: 'skyrim', modId: '1234' }],
    ['/skyrim/mods/77?tab=files', { domain: 'skyrim', modId: '77' }],
    ['http://www.nexusmods.test/games/Fallout4/mods/9', { domain: 'fallout4', modId: '9' }],
    ['/games/mods/12', null],
    ['/games/skyrim/mods/', null],
    ['/games/s/mods/5', null],
  ])('reads the Nexus link %s', (href, expected) => {
    const page = nexusPage(card({ href }));
    if (!expected) {
      expect(buttons()).toHaveLength(0);
      return;
    }
    click(buttons()[0]);
    expect(readMessage(page.sent[0]).record).toMatchObject(expected);
  });

  it.each([
    ['/c/valheim/p/Owner/Name/', 'http://thunderstore.test/c/valheim/', { domain: 'valheim', modId: 'Owner/Name', pageUrl: 'http://thunderstore.test/c/valheim/p/Owner/Name/' }],
    ['/package/Owner/Name/', 'http://thunderstore.test/c/valheim/', { domain: 'valheim', modId: 'Owner/Name', pageUrl: 'http://thunderstore.test/c/valheim/p/Owner/Name/' }],
    ['/package/Owner/Name/', 'http://thunderstore.test/search/', { domain: '', modId: 'Owner/Name', pageUrl: 'http://thunderstore.test/package/Owner/Name/' }],
    ['/c/lethal%20company/p/A%20B/C/', 'http://thunderstore.test/', { domain: 'lethal company', modId: 'A B/C' }],
  ])('reads the Thunderstore link %s on %s', (href, url, expected) => {
    const page = openPage(url, `<html><body><li data-box="300x200"><a href="${href}"><img src="http://cdn.test/a.png" data-box="200x100"></a><h4>Name</h4><p>${LONG}</p></li></body></html>`);
    runScript(page, 'card_buttons.js');
    vi.advanceTimersByTime(200);
    expect(buttons()).toHaveLength(1);
    click(buttons()[0]);
    expect(readMessage(page.sent[0]).record).toMatchObject({ source: 'thunderstore', ...expected });
  });

  it.each([
    ['120x100', true],
    ['119x100', false],
    ['120x99', false],
    ['300x680', true], // 85 % of 800
    ['300x681', false],
    ['950x300', true], // 95 % of 1000
    ['951x300', false],
  ])('takes a card of %s: %s', (box, taken) => {
    nexusPage(`<div data-box="2000x2000"><div class="mod-tile" data-box="${box}"><a href="/games/skyrim/mods/1">Mod</a><p>${LONG}</p></div></div>`);
    expect(buttons()).toHaveLength(taken ? 1 : 0);
  });

  it('climbs from a small card container to the first ancestor of card size', () => {
    nexusPage(`<section data-box="400x300"><div data-box="380x280"><div class="card" data-box="60x40"><a href="/games/xy/mods/3">x</a></div></div></section>`);
    expect(buttons()).toHaveLength(1);
    expect(buttons()[0].parentElement.getAttribute('data-box')).toBe('380x280');
  });

  it('adds nothing off its sites, look-alikes included', () => {
    for (const url of ['http://nexusmods.test.evil.test/games/skyrim/mods', 'http://steamcommunity.test/', 'http://evilthunderstore.test/c/x/']) {
      nexusPage(card(), url);
      expect(buttons()).toHaveLength(0);
      vi.advanceTimersByTime(10000);
      expect(window.__mmCardResweep()).toBe(0);
      expect(buttons()).toHaveLength(0);
    }
  });

  it.each([
    ['the link title', '<a href="/games/sk/mods/1" title="From Title">x</a><h3>Heading</h3>', 'From Title'],
    ['the aria label', '<a href="/games/sk/mods/1" aria-label="From Label">x</a><h3>Heading</h3>', 'From Label'],
    ['the first heading', '<a href="/games/sk/mods/1"><img src="/a.png"></a><h4>  Heading   Name </h4>', 'Heading Name'],
    ['an element named title', '<a href="/games/sk/mods/1"><img src="/a.png"></a><span class="ModTitle">Classy</span>', 'Classy'],
    ['the link text, cut at a spaced dash', '<a href="/games/sk/mods/1">Better   Mod — the best – really</a>', 'Better Mod'],
    ['a dash without spaces stays', '<a href="/games/sk/mods/1">Semi-Auto—Fire</a>', 'Semi-Auto—Fire'],
    ['at most 200 characters', `<a href="/games/sk/mods/1">${'n'.repeat(250)}</a>`, 'n'.repeat(200)],
  ])('names the card by %s', (_, inside, name) => {
    nexusPage(`<article data-box="300x200">${inside}</article>`);
    expect(window.__mmCardDump()[0].name).toBe(name);
  });

  it.each([
    ['the best-scored element', `<a href="/games/sk/mods/1">x</a><div><p>${LONG}</p><span>Endorsements 1,234 and more words</span></div>`, LONG],
    ['figures only are no description', '<a href="/games/sk/mods/1">x</a><p>12.5 1,234 ↑ 56 ↓ 2024/01/02</p><p>12 345 678 9,10 11:12 %</p>', ''],
    ['three words are too few', '<a href="/games/sk/mods/1">x</a><p>Incomprehensible wordings here</p>', ''],
    ['the longest text node past 30 characters', '<a href="/games/sk/mods/1">x</a><p>Tiny text</p><button>A button text that is long enough to count</button>', 'A button text that is long enough to count'],
    ['cut at 1,200 characters', `<a href="/games/sk/mods/1">x</a><p>${'many words '.repeat(200)}</p>`, 'many words '.repeat(200).trim().slice(0, 1200)],
  ])('describes the card by %s', (_, inside, description) => {
    nexusPage(`<article data-box="300x200">${inside}</article>`);
    const [dumped] = window.__mmCardDump();
    expect(dumped.description).toBe(description);
    expect(dumped.descriptionLength).toBe(description.length);
  });

  it('gives a mod one button, however many of its links the card holds, and sweeps cards drawn later', async () => {
    nexusPage(card());
    expect(buttons()).toHaveLength(1);
    document.body.insertAdjacentHTML('beforeend', card({ href: '/games/skyrim/mods/55', name: 'Late' }));
    await settle(); // the tree observer's report
    vi.advanceTimersByTime(299);
    expect(buttons()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(buttons()).toHaveLength(2);
    expect(window.__mmCardResweep()).toBe(0);
    expect(document.getElementById('__mm_card_badge').textContent).toBe('已为 2 个卡片添加下载按钮（2 个抓到简介；详情页描述在点击下载时抓取）');
  });

  it('sends one request for two clicks within 6,000 ms, and another after', () => {
    const page = nexusPage(card());
    const [button] = buttons();
    click(button);
    expect(button.textContent).toBe('读取信息…');
    vi.advanceTimersByTime(5999);
    click(button);
    expect(page.sent).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(button.textContent).toBe('⬇ 下载');
    click(button);
    expect(page.sent).toHaveLength(2);
  });

  it.each([
    ['element.click()', (button) => button.click()],
    ['a dispatched click', (button) => button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))],
  ])('sends nothing for %s, which only a script makes', (_, press) => {
    const page = nexusPage(card());
    const [button] = buttons();
    press(button);
    expect(page.sent).toEqual([]);
    expect(button.textContent).toBe('⬇ 下载');
    click(button);
    expect(page.sent).toHaveLength(1);
  });

  it('keeps a press on the button from the card and the site', () => {
    nexusPage(card());
    const [button] = buttons();
    const seen = [];
    for (const type of ['mousedown', 'mouseup', 'pointerdown', 'pointerup', 'click']) {
      button.parentElement.addEventListener(type, () => seen.push(`card ${type}`));
      button.addEventListener(type, () => seen.push(`site ${type}`));
    }
    for (const type of ['mousedown', 'mouseup', 'click']) {
      const event = new MouseEvent(type, { bubbles: true, cancelable: true });
      button.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    expect(seen).toEqual([]);
  });
});

describe('the enrich step', () => {
  const SHORT = 'Short own text for the card.';
  const fetchedHtml = '<html><head><meta content="Fetched &amp;lt;Title&amp;gt;" property="og:title">' +
    '<meta property="og:description" content="The open-source mod manager">' +
    '<meta name="twitter:image" content=" http://img.test/fetched.png "></head>' +
    '<body><div id="mod_description_container">A fetched description from the mod page, long enough.</div></div></body></html>';

  function answer(html, status = 200) {
    return { ok: status >= 200 && status < 300, status, text: () => Promise.resolve(html) };
  }

  function enrichPage(options, fetchImpl) {
    const fetch = vi.fn(fetchImpl);
    vi.stubGlobal('fetch', fetch);
    const page = nexusPage(card(options));
    click(buttons()[0]);
    return { page, fetch };
  }

  it('sends a card of 60 characters with a picture without fetching', () => {
    const text = `${'abcde '.repeat(9)}abcdef`;
    expect(text.length).toBe(60);
    const { page, fetch } = enrichPage({ text }, () => Promise.reject(new Error('no')));
    expect(fetch).not.toHaveBeenCalled();
    expect(readMessage(page.sent[0]).record.description).toBe(text);
  });

  it('fetches the canonical mod page and takes its description and picture', async () => {
    const { page, fetch } = enrichPage({ text: SHORT, image: 'data:image/png;base64,AAAA' }, () => Promise.resolve(answer(fetchedHtml)));
    expect(fetch).toHaveBeenCalledWith('http://www.nexusmods.test/skyrim/mods/1234', { credentials: 'include', headers: { Accept: 'text/html' } });
    expect(page.sent).toHaveLength(0);
    await settle();
    expect(page.sent).toHaveLength(1);
    expect(readMessage(page.sent[0]).record).toEqual({
      source: 'nexus', domain: 'skyrim', modId: '1234', name: 'Probe Mod',
      description: 'A fetched description from the mod page, long enough.', imageUrl: 'http://img.test/fetched.png',
      pageUrl: 'http://www.nexusmods.test/skyrim/mods/1234',
    });
    vi.advanceTimersByTime(4000);
    expect(page.sent).toHaveLength(1);
  });

  it('keeps the own description when it is longer than the fetched one, and the fetched title for a nameless card', async () => {
    const own = 'An own card description that is longer than the fetched one, surely.';
    const { page } = enrichPage({ text: own, image: '', name: '' }, () => Promise.resolve(answer(fetchedHtml)));
    await settle();
    const { record } = readMessage(page.sent[0]);
    expect(record.description).toBe(own);
    expect(record.name).toBe('Fetched <Title>');
    expect(record.imageUrl).toBe('http://img.test/fetched.png');
  });

  it('drops a boilerplate meta description and cuts a long one at 1,200 with an ellipsis', async () => {
    const html = (description) => `<html><head><meta property="og:description" content="${description}"></head><body></body></html>`;
    let { page } = enrichPage({ text: SHORT, image: '' }, () => Promise.resolve(answer(html('The Open Source Mod Manager'))));
    await settle();
    expect(readMessage(page.sent[0]).record.description).toBe(SHORT);
    ({ page } = enrichPage({ text: SHORT, image: '' }, () => Promise.resolve(answer(html('long words '.repeat(150))))));
    await settle();
    expect(readMessage(page.sent[0]).record.description).toBe(`${'long words '.repeat(150).trim().slice(0, 1200)}…`);
  });

  it.each([
    ['a failed fetch', () => Promise.reject(new TypeError('offline'))],
    ['a status that is not success', () => Promise.resolve(answer(fetchedHtml, 503))],
  ])('sends the card unchanged after %s', async (_, fetchImpl) => {
    const { page } = enrichPage({ text: SHORT, image: '' }, fetchImpl);
    await settle();
    expect(page.sent).toHaveLength(1);
    expect(readMessage(page.sent[0]).record).toMatchObject({ description: SHORT, imageUrl: '', name: 'Probe Mod' });
  });

  it('sends the card unchanged at 4,000 ms without an answer, and nothing for a later answer', async () => {
    let reply;
    const { page } = enrichPage({ text: SHORT, image: '' }, () => new Promise((resolve) => { reply = resolve; }));
    vi.advanceTimersByTime(3999);
    await settle();
    expect(page.sent).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(page.sent).toHaveLength(1);
    expect(readMessage(page.sent[0]).record.description).toBe(SHORT);
    reply(answer(fetchedHtml));
    await settle();
    expect(page.sent).toHaveLength(1);
  });
});
