// The rules editor hands every edit back as whole rules with the class flag of what was edited.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { RulesEditorDialog } from "./rules-editor-dialog";

describe("rules editor", () => {
  it("sets the install flag on a row edit, fills the pak preset and goes back to the backend's rules", () => {
    const onChange = vi.fn();
    render(
      <RulesEditorDialog
        rules={{ extensionRules: [{ id: "e", extension: "dll", targetDir: "bin" }] }}
        backendRules={{ folderRules: [{ id: "f", folderName: "BepInEx", targetDir: "" }] }}
        onChange={onChange}
        onClose={vi.fn()}
      />,
    );
    fireEvent.change(screen.getByDisplayValue(".dll"), { target: { value: ".dll,plugins" } });
    expect(onChange.mock.lastCall?.[0]).toMatchObject({
      folderRules: [{ folderName: "plugins", targetDir: "bin", pathType: "relative" }],
      extensionRulesUserSet: true,
      folderRulesUserSet: true,
    });
    fireEvent.click(screen.getByRole("switch", { name: "pak 序列规则" }));
    expect(screen.getByText("编号 11 时生成：re_chunk_000.pak.patch_011.pak")).toBeTruthy();
    expect(onChange.mock.lastCall?.[0]).toMatchObject({
      pakSequenceRules: [{ id: "pak-seq-1", pattern: "*.pak", nameTemplate: "re_chunk_000.pak.patch_{n:3}.pak" }],
      pakSequenceUserSet: true,
    });
    fireEvent.change(screen.getByDisplayValue("re_chunk_000.pak.patch_{n:3}.pak"), { target: { value: "x.pak" } });
    expect(screen.getByText("编号 11 时生成：（模板里缺少 {n} 占位符）")).toBeTruthy();

    fireEvent.click(screen.getByText("恢复后台规则"));
    expect(screen.getByText(/· 自定义 Mod 格式 \/ 安装路径：1 条/)).toBeTruthy();
    fireEvent.click(screen.getAllByText("恢复后台规则").at(-1)!);
    expect(onChange.mock.lastCall?.[0]).toMatchObject({
      extensionRules: [],
      folderRules: [{ folderName: "BepInEx" }],
      pakSequenceRules: [],
      extensionRulesUserSet: false,
      pureBaselineRulesUserSet: false,
    });
    expect(screen.getByDisplayValue("BepInEx")).toBeTruthy();
  });
});
