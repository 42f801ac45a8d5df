// The games the page knows by itself: names, launcher hints and executables of the common ones, and how their
// tiles look. Backend records are filled in from here where they leave a field out.

export interface GameArt {
  cover: string;
  badge: string;
}

export interface BuiltInGame extends GameArt {
  id: string;
  name: string;
  launcherHint: string;
  executableHint: string;
  notes: string;
}

const dark = "rgba(14,20,32,0.96)";
const gradient = (tint: string, angle = 135) => `linear-gradient(${angle}deg, ${dark}, ${tint} 52%, ${dark})`;

// Tiles of the games that have their own artwork, looked up by id by the grid as well.
export const kGameArt: Readonly<Record<string, GameArt>> = {
  cyberpunk2077: { cover: gradient("rgba(190,170,20,0.9)"), badge: "CYBERPUNK" },
  "baldurs-gate-3": { cover: gradient("rgba(120,60,140,0.9)"), badge: "Baldur's Gate" },
  palworld: { cover: gradient("rgba(40,140,190,0.9)"), badge: "PALWORLD" },
  "stardew-valley": { cover: gradient("rgba(70,150,60,0.9)", 180), badge: "星露谷物语" },
  valheim: { cover: gradient("rgba(60,90,120,0.9)"), badge: "VALHEIM" },
};

type Row = [id: string, name: string, launcherHint: string, executableHint: string, badge: string, notes: string, tint: string | null];

const kRows: Row[] = [
  ["7-days-to-die", "七日杀", "7 Days to Die", "7DaysToDie.exe", "7 DAYS", "开放世界生存制作游戏，适合管理大型材质、界面和玩法扩展。", "#3a2a1c"],
  ["baldurs-gate-3", "博德之门3", "Baldur's Gate 3", "bg3.exe", "Baldur's Gate", "经典 CRPG 系列续作，以 D&D 规则为基础，玩家可探索丰富的世界，体验自由度极高的角色扮演和战斗系统。", null],
  ["black-myth-wukong", "黑神话：悟空", "Black Myth: Wukong", "b1.exe", "悟空", "动作角色扮演游戏，适合管理画质、性能与外观类模组。", "#5a3d1a"],
  ["cyberpunk2077", "赛博朋克2077", "Cyberpunk 2077", "Cyberpunk2077.exe", "CYBERPUNK", "开放世界角色扮演游戏，支持大量视觉、车辆、界面与玩法模组。", null],
  ["elden-ring", "艾尔登法环", "Elden Ring", "eldenring.exe", "ELDEN", "开放世界动作 RPG，常用于管理随机化、联机和外观类扩展。", "#6b5a2a"],
  ["enshrouded", "雾锁王国", "Enshrouded", "enshrouded.exe", "ENSHROUDED", "生存建造与动作冒险结合的游戏，适合管理服务器和玩法扩展。", "#2f4f5a"],
  ["hollow-knight-silksong", "空洞骑士：丝之歌", "Hollow Knight Silksong", "Hollow Knight Silksong.exe", "SILKSONG", "银河恶魔城动作冒险游戏，适合管理地图、角色与难度扩展。", "#5a2a3a"],
  ["kingdom-come-deliverance-2", "天国：拯救2", "Kingdom Come: Deliverance II", "KingdomCome.exe", "KCD II", "中世纪沉浸式 RPG，适合管理画质、装备和生活化玩法模组。", "#4a3a22"],
  ["lies-of-p", "匹诺曹的谎言", "Lies of P", "LOP-Win64-Shipping.exe", "LIES OF P", "类魂动作游戏，适合管理角色外观、武器和视觉增强。", "#4a3020"],
  ["no-mans-sky", "无人深空", "No Man's Sky", "NMS.exe", "NMS", "太空探索与生存游戏，适合管理星球、飞船、画质与界面扩展。", "#1f4a6b"],
  ["palworld", "幻兽帕鲁", "Palworld", "Palworld-Win64-Shipping.exe", "PALWORLD", "开放世界生存制作游戏，适合管理服务器、捕捉和视觉类模组。", null],
  ["repo", "R.E.P.O", "R.E.P.O.", "REPO.exe", "R.E.P.O", "合作恐怖探索游戏，适合管理玩法、角色和房间扩展。", "#4a4a22"],
  ["sekiro", "只狼：影逝二度", "Sekiro: Shadows Die Twice", "sekiro.exe", "SEKIRO", "动作冒险游戏，常见于外观、战斗平衡和随机化模组管理。", "#6b2222"],
  ["silent-hill-f", "寂静岭f", "Silent Hill f", "SilentHillf.exe", "SILENT", "恐怖冒险游戏，适合管理画质、语言和沉浸体验扩展。", "#5a1f2f"],
  ["stardew-valley", "星露谷物语", "Stardew Valley", "Stardew Valley.exe", "星露谷物语", "农场生活模拟游戏，拥有大量地图、剧情、角色和便利性模组。", null],
  ["stellar-blade", "剑星", "Stellar Blade", "StellarBlade.exe", "STELLAR", "动作冒险游戏，适合管理外观、画质与战斗体验扩展。", "#2a3a6b"],
  ["valheim", "英灵神殿", "Valheim", "valheim.exe", "VALHEIM", "多人开放世界生存游戏，适合管理服务器、建筑和装备扩展。", null],
  ["monster-hunter-wilds", "怪物猎人：荒野", "Monster Hunter Wilds", "MonsterHunterWilds.exe", "MH WILDS", "狩猎动作游戏，适合管理装备、外观、画质和便利性模组。", "#5a4a1f"],
  ["rimworld", "环世界", "RimWorld", "RimWorldWin64.exe", "RIMWORLD", "殖民地模拟游戏，适合管理大型玩法、种族和界面模组列表。", "#3a4a2a"],
  ["terraria", "泰拉瑞亚", "Terraria", "Terraria.exe", "TERRARIA", "沙盒冒险游戏，适合管理内容包、材质包和整合玩法。", "#2a6b3a"],
];

export const kBuiltInGames: readonly BuiltInGame[] = kRows.map(([id, name, launcherHint, executableHint, badge, notes, tint]) => {
  const art = kGameArt[id];
  const cover = art ? art.cover : gradient(tint ?? "rgba(40,60,90,0.9)", id === "terraria" ? 180 : 135);
  return { id, name, launcherHint, executableHint, notes, cover, badge: art ? art.badge : badge };
});

export const kDefaultCover =
  "linear-gradient(135deg, rgba(30,66,108,0.96), rgba(25,48,79,0.9) 52%, rgba(15,24,40,0.96))";
