/* The built-in offline data: what the page shows when the catalogue service cannot be reached. */
'use strict';
var BUILTIN_DATA = {
  "minVersion": "1.0.0",
  "banners": [
    {
      "tag": "精选",
      "title": "艾尔登法环 黄金树幽影 完整版",
      "desc": "本体与全部 DLC，一次装好",
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/pcgames",
      "enabled": true
    },
    {
      "tag": "资源总览",
      "title": "全部资源一览",
      "desc": "游戏、MOD、修改器与存档",
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/",
      "enabled": true
    },
    {
      "tag": "新版本",
      "title": "游戏盒子 1.0.0 上线",
      "desc": "更快的目录、每日更新提醒与自定义壁纸",
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/page/about",
      "enabled": true
    },
    {
      "tag": "社区",
      "title": "加入玩家交流群",
      "desc": "补档、答疑与更新动态",
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/wish",
      "enabled": true
    },
    {
      "tag": "许愿墙",
      "title": "想要的资源，来许个愿",
      "desc": "匿名留言，统一整理处理",
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/wish",
      "enabled": true
    }
  ],
  "notices": [
    {
      "date": "2026.9.22",
      "title": "资源更新：本周新增 40 款游戏",
      "desc": "详见资源总览页",
      "url": "https://www.zubgame.com/",
      "enabled": true
    },
    {
      "date": "2026.9.21",
      "title": "MOD 汉化失效的解答",
      "desc": "路径中含中文或特殊字符时请移到纯英文目录",
      "url": "https://www.zubgame.com/page/about",
      "enabled": true
    },
    {
      "date": "2026.9.20",
      "title": "预下载开启",
      "desc": "新作预下载已开放",
      "url": "https://www.zubgame.com/category/pcgames",
      "enabled": true
    },
    {
      "date": "2026.9.19",
      "title": "游戏盒子 1.0.0 更新日志",
      "desc": "首个正式版本",
      "url": "https://www.zubgame.com/page/about",
      "enabled": true
    }
  ],
  "games": [
    {
      "id": "elden-ring-complete",
      "title": "艾尔登法环 完整版",
      "cat": "pc",
      "tag": "中文",
      "genre": "ARPG",
      "size": "58.2GB",
      "days": 1,
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/pcgames",
      "downloads": []
    },
    {
      "id": "black-myth-wukong",
      "title": "黑神话：悟空",
      "cat": "pc",
      "tag": "中文",
      "genre": "ACT",
      "size": "128GB",
      "days": 2,
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/pcgames",
      "downloads": []
    },
    {
      "id": "stardew-valley",
      "title": "星露谷物语",
      "cat": "pc",
      "tag": "中文",
      "genre": "模拟经营",
      "size": "650MB",
      "days": 3,
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/pcgames",
      "downloads": []
    },
    {
      "id": "hollow-knight",
      "title": "空洞骑士",
      "cat": "pc",
      "tag": "中文",
      "genre": "类银河城",
      "size": "9.1GB",
      "days": 5,
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/pcgames",
      "downloads": []
    },
    {
      "id": "skyrim-anniversary",
      "title": "上古卷轴5 周年版",
      "cat": "pc",
      "tag": "中文",
      "genre": "RPG",
      "size": "22.5GB",
      "days": 8,
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/mods",
      "downloads": []
    },
    {
      "id": "cyberpunk-phantom-liberty",
      "title": "赛博朋克2077 往日之影",
      "cat": "dlc",
      "tag": "DLC",
      "genre": "ARPG",
      "size": "31GB",
      "days": 9,
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/dlc",
      "downloads": []
    },
    {
      "id": "sakura-visual-novel",
      "title": "樱之诗",
      "cat": "gal",
      "tag": "汉化",
      "genre": "视觉小说",
      "size": "6.8GB",
      "days": 10,
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/galgame",
      "downloads": []
    },
    {
      "id": "genshin-mobile-tools",
      "title": "手游合集",
      "cat": "phone",
      "tag": "安卓",
      "genre": "手游",
      "size": "320MB",
      "days": 11,
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/mobile-games",
      "downloads": []
    },
    {
      "id": "universal-trainer-pack",
      "title": "通用修改器合集",
      "cat": "trainer",
      "tag": "工具",
      "genre": "修改器",
      "size": "85MB",
      "days": 12,
      "image": "./assets/img/logo.jpg",
      "url": "https://www.zubgame.com/category/trainers-saves",
      "downloads": []
    }
  ]
};
