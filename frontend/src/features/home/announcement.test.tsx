import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AnnouncementRichText } from "./components/announcement-rich-text";
import { cleanAnnouncementHtml, linkTarget, linkTone } from "./rich-text/announcement-html";

describe("announcement link tones", () => {
  it.each([
    ["常见问题解决方法", "teal"],
    ["更新日志", "blue"],
    ["解压密码与更新", "violet"],
    ["每日总文档", "pink"],
    ["MOD 包下载", "orange"],
    ["mod包", "orange"],
    ["找一下游戏资源", "sky"],
    ["联机教程", "emerald"],
    ["Changelog", "blue"],
    ["官网", "cyan"],
  ])("%s is %s", (text, tone) => expect(linkTone(text)).toBe(tone));
});

describe("announcement cleaning", () => {
  const icons = (html: string) => {
    const holder = document.createElement("div");
    holder.innerHTML = cleanAnnouncementHtml(html).html;
    return Array.from(holder.querySelectorAll("a")).map((a) => a.querySelector(".ann-ico")?.className ?? null);
  };

  it("decorates only links inside an unordered list", () => {
    expect(
      icons(
        '<p><a href="https://a.example">更新日志</a></p>' +
          '<ol><li><a href="https://b.example">更新日志</a></li></ol>' +
          '<ul><li><ol><li><a href="https://c.example">常见问题</a></li></ol></li><li><a href="https://d.example">x</a></li></ul>',
      ),
    ).toEqual([null, null, "ann-ico ann-ico--teal", "ann-ico ann-ico--cyan"]);
  });

  it("keeps only the allowed tags and attributes, and pictures only from the web", () => {
    const { html } = cleanAnnouncementHtml(
      '<p class="x" data-id="1" onclick="steal()">hi<script>steal()</script></p>' +
        '<img src="data:image/png;base64,AAAA" alt="a"><img src="HTTPS://cdn.example/p.png" onerror="steal()">' +
        '<a href="javascript:steal()">bad</a><iframe src="https://evil.example"></iframe><style>p{}</style>',
    );
    expect(html).toBe('<p>hi</p><img alt="a"><img src="HTTPS://cdn.example/p.png"><a>bad</a>');
  });

  it.each([
    ["a script", "<p>公告<script>steal()</script></p>", "<p>公告</p>"],
    ["an onclick", '<p onclick="steal()">公告</p>', "<p>公告</p>"],
    ["a data- attribute", '<b data-track="1">粗</b>', "<b>粗</b>"],
    ["an aria attribute and a class", '<em aria-label="x" class="y">斜</em>', "<em>斜</em>"],
    ["a javascript: link", '<a href="javascript:steal()" title="t">坏</a>', '<a title="t">坏</a>'],
    ["a picture with a data: source", '<img src="data:image/png;base64,AAAA" alt="图">', '<img alt="图">'],
    ["a picture with a relative source", '<img src="/p.png">', "<img>"],
    ["a web picture", '<img src="https://cdn.example/p.png">', '<img src="https://cdn.example/p.png">'],
  ])("removes %s", (_, source, cleaned) => expect(cleanAnnouncementHtml(source).html).toBe(cleaned));

  it("gives a list link about an unpack code the violet archive icon, drawn in the text colour", () => {
    const holder = document.createElement("div");
    holder.innerHTML = cleanAnnouncementHtml('<ul><li><a href="https://x.example">解压码</a></li></ul>').html;
    const link = holder.querySelector("a")!;
    const icon = link.firstElementChild!;
    expect(icon.className).toBe("ann-ico ann-ico--violet");
    const svg = icon.querySelector("svg")!;
    expect([svg.getAttribute("viewBox"), svg.getAttribute("stroke"), svg.getAttribute("stroke-width"), svg.getAttribute("fill")]).toEqual([
      "0 0 24 24",
      "currentColor",
      "2",
      "none",
    ]);
    expect(link.textContent).toBe("解压码");
    // Cleaning again never stacks a second icon.
    holder.innerHTML = cleanAnnouncementHtml(holder.innerHTML).html;
    expect(holder.querySelectorAll(".ann-ico")).toHaveLength(1);
  });

  it("tells plain text from markup", () => {
    expect(cleanAnnouncementHtml("第一行\n第二行  空格").plainText).toBe(true);
    expect(cleanAnnouncementHtml("<b>粗</b> 字").plainText).toBe(true);
    expect(cleanAnnouncementHtml("<p>段落</p>").plainText).toBe(false);
    expect(cleanAnnouncementHtml("一<br>二").plainText).toBe(false);
  });

  it.each([
    ["https://forum.example/t/1?x=1", "https://forum.example/t/1?x=1"],
    ["HTTP://Forum.Example", "http://forum.example/"],
    ["/relative/page", null],
    ["mailto:a@b.example", null],
    ["ftp://files.example", null],
    ["", null],
  ])("a click on %s opens %s", (href, target) => expect(linkTarget(href)).toBe(target));
});

describe("announcement rich text", () => {
  it("shows text without block tags keeping its line breaks, and markup as it flows", () => {
    const plain = render(<AnnouncementRichText html={"第一行\n第二行  两个空格"} onOpenLink={() => {}} />);
    const block = plain.container.querySelector(".startup-announcement-rich-text")!;
    expect(block.className).toContain("startup-announcement-rich-text--plain");
    expect(block.textContent).toBe("第一行\n第二行  两个空格");
    plain.unmount();
    const flowing = render(<AnnouncementRichText html={"<p>一</p>\n<p>二</p>"} onOpenLink={() => {}} />);
    expect(flowing.container.querySelector(".startup-announcement-rich-text")!.className).not.toContain("--plain");
  });

  it("hands web links to the caller and never navigates the page", () => {
    const open = vi.fn();
    const { container } = render(
      <AnnouncementRichText
        html={'<ul><li><a href="https://x.example/a">解压码</a></li><li><a href="/local">本地</a></li></ul>'}
        onOpenLink={open}
      />,
    );
    const [web, local] = Array.from(container.querySelectorAll("a"));
    const webClick = new MouseEvent("click", { bubbles: true, cancelable: true });
    web.querySelector("svg")!.dispatchEvent(webClick);
    expect(webClick.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledWith("https://x.example/a");
    const localClick = new MouseEvent("click", { bubbles: true, cancelable: true });
    local.dispatchEvent(localClick);
    expect(localClick.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledTimes(1);
    fireEvent.click(container.querySelector("ul")!);
    expect(open).toHaveBeenCalledTimes(1);
  });
});
