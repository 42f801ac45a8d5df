import { describe, expect, it } from "vitest";
import { installDirFromLaunchPath, isExecutableName, joinLaunchPath, lastComponent, levelHint, levelInput } from "./game-paths";

describe("install folder from the launch path", () => {
  it.each([
    ["D:\\Games\\X\\bin\\x64\\game.exe", "3", "\\", "D:\\Games\\X"],
    ["D:\\Games\\X\\bin\\x64\\game.exe", "1", "\\", "D:\\Games\\X\\bin\\x64"],
    ["D:\\Games\\X\\bin\\x64\\game.exe", "0", "\\", "D:\\Games\\X\\bin\\x64"],
    ["D:\\Games\\X\\bin\\x64\\game.exe", "", "\\", "D:\\Games\\X\\bin\\x64"],
    ["D:\\Games\\X\\bin\\x64\\game.exe", "abc", "\\", "D:\\Games\\X\\bin\\x64"],
    ["D:\\Games\\X\\bin\\x64\\game.exe", "6", "\\", ""],
    ["D:\\Games\\X\\bin\\x64\\game.exe", "9", "\\", ""],
    ["D:/Games//X/game.exe", "1", "\\", "D:\\Games\\X"],
    ["/home/u/G/bin/x64/game", "3", "/", "/home/u/G"],
    ["/home/u/G/bin/x64/game", "1", "/", "/home/u/G/bin/x64"],
    ["/home/u/G\\game.sh", "1", "/", "/home/u/G"],
    ["/game", "1", "/", ""],
  ] as const)("%s at level %j", (path, level, separator, folder) =>
    expect(installDirFromLaunchPath(path, level, separator)).toBe(folder),
  );
});

describe("launch path from folder and executable hint", () => {
  it.each([
    ["D:\\G\\", "\\bin\\g.exe", "\\", "D:\\G\\bin\\g.exe"],
    ["/home/u/G/", "game", "/", "/home/u/G/game"],
    ["D:\\G", "C:\\Other\\g.exe", "\\", "C:\\Other\\g.exe"],
    ["D:\\G", "\\\\server\\g.exe", "\\", "\\\\server\\g.exe"],
    ["", "g.exe", "\\", ""],
    ["D:\\G", "", "\\", ""],
  ] as const)("%s + %s", (folder, hint, separator, path) => expect(joinLaunchPath(folder, hint, separator)).toBe(path));

  it("names the executable by its last component", () => {
    expect(lastComponent("C:\\G\\bin\\game.exe")).toBe("game.exe");
    expect(lastComponent("/home/u/G/game/")).toBe("game");
  });
});

describe("the executable name check", () => {
  it.each([
    ["Game.EXE ", "windows", true],
    ["game.exe.bak", "windows", false],
    ["game", "windows", false],
    ["", "windows", false],
    ["Game.EXE ", "linux", true],
    ["game.exe.bak", "linux", false],
    ["game", "linux", true],
    ["start.sh", "linux", true],
    ["Game.x86_64", "linux", true],
    ["Game.x86", "linux", true],
    ["Tool.AppImage", "linux", true],
    ["notes.txt", "linux", false],
  ] as const)("%j on %s", (name, os, valid) => expect(isExecutableName(name, os)).toBe(valid));
});

describe("level field", () => {
  it.each([
    ["12", "12"],
    ["1a2", "12"],
    ["-", "0"],
    ["", "0"],
  ])("%j reads %j", (typed, value) => expect(levelInput(typed)).toBe(value));
});

describe("what the level means for the chosen executable", () => {
  it.each([
    ["/home/u/Game/bin/Game.exe", "/", "0 或 1：/home/u/Game/bin（程序所在文件夹）；2：/home/u/Game"],
    ["D:\\Games\\X\\game.exe", "\\", "0 或 1：D:\\Games\\X（程序所在文件夹）；2：D:\\Games"],
    ["C:\\game.exe", "\\", "0 或 1：C:（程序所在文件夹）；2：（无）"],
    ["", "/", null],
    ["game.exe", "/", null],
  ] as const)("%s", (path, separator, hint) => {
    expect(levelHint(path, separator)).toBe(hint);
  });
});
