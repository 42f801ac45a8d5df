// The Workshop-button script on fixture pages: which item a page shows, its
// panel, the list cards' buttons, and what a click sends.
import { openPage, readMessage, runScript, personClick } from './testing/harness.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function workshopPage(url, body, head = '') {
  const page = openPage(url, `<html><head>${head}</head><body>${body}</body></html>`);
  runScript(page, 'workshop_buttons.js');
  vi.advanceTimersByTime(150); // the first sweep after arming
  return page;
}

function click(button) {
  personClick(button);
}

const ITEM_PAGE = 'http://steamcommunity.test/sharedfiles/filedetails/?id=123456789';
const ITEM_BODY = '<a href="http://steamcommunity.test/app/294100/workshop/?appid=294100">Game</a>' +
  '<div class="workshopItemTitle" data-box="400x30" style="font-size: 24px">Fixture Item</div>' +
  '<a id="SubscribeItemBtn" data-box="120x30" onclick="SubscribeItem( \'123456789\', \'294100\' );">Subscribe</a>';

describe('the Workshop-button script', () => {
  it.each([
    ['an item page by its id', ITEM_PAGE, ITEM_BODY, { appId: 294100, itemId: 123456789, name: 'Fixture Item' }],
    ['an overlay whose subscribe button holds the app first', 'http://steamcommunity.test/workshop/browse/?appid=294100',
      '<div class="workshopItemTitle" data-box="300x30" style="font-size: 20px">Overlay Item</div>' +
      '<span id="SubscribeItemBtn" data-box="100x30" onclick="SubscribeItem(\'294100\', \'987654321\')">+</span>',
      { appId: 294100, itemId: 987654321, name: 'Overlay Item' }],
    ['the canonical link, without a title', 'http://steamcommunity.test/sharedfiles/filedetails/',
      '<div id="SubscribeItemOptionAdd"></div>',
      { appId: null, itemId: 555555, name: '工坊物品 #555555' },
      '<link rel="canonical" href="http://steamcommunity.test/sharedfiles/filedetails/?id=555555">'],
    ['a data attribute under a visible 订阅 control', 'http://steamcommunity.test/sharedfiles/',
      '<div data-publishedfileid="4444"></div><span class="btn_subscribe" data-box="60x20">订阅</span><h1 data-box="300x40">Heading</h1>',
      { appId: null, itemId: 4444, name: 'Heading' }],
  ])('recognises %s and shows the panel', (_, url, body, expected, head = '') => {
    const page = workshopPage(url, body, head);
    const panel = document.getElementById('mm-ws-panel');
    expect(panel).not.toBeNull();
    expect(panel.textContent).toContain('识别到工坊 Mod');
    expect(panel.textContent).toContain(`ID: ${expected.itemId}`);
    const button = panel.querySelector('button');
    expect(button.textContent).toBe('⬇ 下载到本地');
    button.click();
    button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(page.sent).toEqual([]);
    click(button);
    click(button);
    expect(button.textContent).toBe('提交中…');
    expect(page.sent).toHaveLength(1);
    const message = readMessage(page.sent[0]);
    expect(message.scheme).toBe('mmscheme-ws');
    expect(message.record).toEqual(expected);
    expect(Object.keys(message.record)).toEqual(['appId', 'itemId', 'name']);
    vi.advanceTimersByTime(6000);
    expect(button.textContent).toBe('⬇ 下载到本地');
  });

  it('offers no item without a subscribe control, an id in the address or a large title', () => {
    workshopPage('http://steamcommunity.test/sharedfiles/', '<div data-publishedfileid="4444"></div>' +
      '<div class="workshopItemTitle" data-box="300x30" style="font-size: 18px">Small</div>');
    expect(document.getElementById('mm-ws-panel')).toBeNull();
  });

  it('keeps the panel for the same item, replaces it for another and removes it when none is shown', () => {
    workshopPage('http://steamcommunity.test/workshop/browse/?appid=294100', '<div id="overlay">' +
      '<span id="SubscribeItemBtn" data-box="100x30" onclick="SubscribeItem(\'294100\', \'111111\')">+</span></div>');
    const first = document.getElementById('mm-ws-panel');
    expect(first.getAttribute('data-mm-ws-item')).toBe('d111111');
    expect(window.__mmWsResweep()).toBe(true);
    expect(document.getElementById('mm-ws-panel')).toBe(first);
    document.getElementById('SubscribeItemBtn').setAttribute('onclick', "SubscribeItem('294100', '222222')");
    window.__mmWsResweep();
    expect(document.getElementById('mm-ws-panel').getAttribute('data-mm-ws-item')).toBe('d222222');
    document.getElementById('overlay').remove();
    window.__mmWsResweep();
    expect(document.getElementById('mm-ws-panel')).toBeNull();
  });

  const LIST = 'http://steamcommunity.test/workshop/browse/?appid=294100&browsesort=trend';
  const listCard = (href, box = '200x180', title = '<div class="workshopItemTitle">Listed</div>') =>
    `<div class="workshopItem" data-box="${box}"><a href="${href}"><img src="http://img.test/a.jpg" alt="From Alt"></a>${title}</div>`;

  it.each([
    ['a list card with an item link', listCard('http://steamcommunity.test/sharedfiles/filedetails/?id=3001'), { appId: 294100, itemId: 3001, name: 'Listed' }],
    ['a card named by its image', listCard('/sharedfiles/filedetails/?id=3002&searchtext=', '200x180', ''), { appId: 294100, itemId: 3002, name: 'From Alt' }],
    ['a link without an id', listCard('http://steamcommunity.test/sharedfiles/filedetails/'), null],
    ['a link with a word for an id', listCard('http://steamcommunity.test/sharedfiles/filedetails/?id=abc'), null],
    ['a card too small', listCard('http://steamcommunity.test/sharedfiles/filedetails/?id=3003', '109x180'), null],
    ['a card as large as the window', listCard('http://steamcommunity.test/sharedfiles/filedetails/?id=3004', '976x300'), null],
  ])('gives %s its button on a list page', (_, body, expected) => {
    const page = workshopPage(LIST, body);
    expect(document.getElementById('mm-ws-panel')).toBeNull();
    const buttons = document.querySelectorAll('[data-mm-ws-dl]');
    if (!expected) {
      expect(buttons).toHaveLength(0);
      return;
    }
    expect(buttons).toHaveLength(1);
    expect(buttons[0].textContent).toBe('⬇ 下载');
    click(buttons[0]);
    expect(buttons[0].textContent).toBe('下载中…');
    expect(readMessage(page.sent[0]).record).toEqual(expected);
    window.__mmWsResweep();
    expect(document.querySelectorAll('[data-mm-ws-dl]')).toHaveLength(1);
  });

  it('adds no list buttons on a browse page without an app id', () => {
    workshopPage('http://steamcommunity.test/workshop/browse/', listCard('http://steamcommunity.test/sharedfiles/filedetails/?id=3001'));
    expect(document.querySelectorAll('[data-mm-ws-dl]')).toHaveLength(0);
  });

  it.each(['http://www.nexusmods.test/sharedfiles/filedetails/?id=123456789', 'http://steamcommunity.test.evil.test/sharedfiles/filedetails/?id=123456789'])(
    'does nothing on %s',
    (url) => {
      workshopPage(url, ITEM_BODY);
      expect(window.__mmWsBtns).toBe(true);
      expect(window.__mmWsResweep).toBeUndefined();
      vi.advanceTimersByTime(10000);
      expect(document.getElementById('mm-ws-panel')).toBeNull();
    },
  );
});
