// The add-game dialog: a game that is not in the catalogue, configured by hand.
import { useState } from "react";
import { addUserGame } from "../../../client/commands";
import { localFileAddress } from "../../../client/core";
import { pickImage } from "../../../client/pickers";
import { PrimaryButton, SecondaryButton } from "../../../components/ui/buttons";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import { errorText } from "../../../lib/error-text";
import { usePathSeparator } from "../../../lib/path-text";
import { useRootActions } from "../../../lib/root-actions";
import "../components/games.css";
import {
  BaselineCard,
  canSave,
  DetectionNoticeDialog,
  executableProblem,
  GameFields,
  InstallRulesCard,
  SplitRulesCard,
  useAppOs,
  useDetection,
  type PathFields,
} from "./game-fields";
import { installDirFromLaunchPath, launchLevelValue } from "./game-paths";
import type { RulesPlugs } from "./configure-game-dialog";
import { emptyRules, hasAnyRule, installRuleCount, rulesForSave, splitRows, withSplitRows } from "./rule-rows";

const kEmpty: PathFields = { name: "", executable: "", level: "0", description: "", launchPath: "", saveDir: "" };

export function AddGameDialog(props: RulesPlugs & { onClose: () => void }) {
  const actions = useRootActions();
  const separator = usePathSeparator();
  const os = useAppOs();
  const [fields, setFields] = useState(kEmpty);
  const [cover, setCover] = useState("");
  const [rules, setRules] = useState(emptyRules);
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const change = (patch: Partial<PathFields>) => setFields((previous) => ({ ...previous, ...patch }));
  const detection = useDetection(change);
  const coverAddress = cover ? localFileAddress(cover) : null;

  const save = async () => {
    setSaving(true);
    try {
      const name = fields.name.trim();
      const gamePath = fields.launchPath.trim() || null;
      const saveDir = fields.saveDir.trim() || null;
      const executable = fields.executable.trim();
      const description = fields.description.trim();
      const built = rulesForSave(rules);
      const game = await addUserGame({
        name,
        gamePath,
        launchLevel: launchLevelValue(fields.level),
        installDir: gamePath ? installDirFromLaunchPath(gamePath, fields.level, separator) : null,
        modsDir: null,
        savesDir: saveDir,
        defaultSavePath: saveDir,
        ...(executable !== "" ? { executableHint: executable, launcherHint: name } : {}),
        ...(description !== "" ? { description } : {}),
        coverImagePath: cover.trim() || null,
        importRules: (hasAnyRule(built) ? built : null) as never,
      });
      await actions.fullRefresh();
      actions.selectGame(game.id);
      props.onClose();
      actions.notify(`已加入工作区：${game.name}`, "success", "workspace");
    } catch (error) {
      // The back end's sentence says why (a missing executable, a taken name); the fixed text only without one.
      actions.notify(errorText(error) || "添加游戏失败。", "error", "workspace");
    } finally {
      setSaving(false);
    }
  };

  return (
    <ModalLayer onClose={props.onClose}>
      <MovableModal title="配置游戏" width={760} onClose={props.onClose}>
        <div className="game-dialog">
          <div className="game-dialog__fields">
            <button
              type="button"
              className="game-dialog__cover"
              onClick={() => void pickImage("选择游戏封面").then((chosen) => chosen && setCover(chosen))}
            >
              {coverAddress ? <img src={coverAddress} alt="游戏封面" /> : "点击选择图片"}
            </button>
            <GameFields
              fields={fields}
              onChange={change}
              os={os}
              mode="add"
              detecting={detection.detecting}
              onDetect={() => void detection.detect(fields, fields.name.trim())}
            />
          </div>
          <div className="game-dialog__cards">
            <InstallRulesCard
              count={installRuleCount(rules)}
              onExpand={() =>
                props.renderRulesEditor ? setEditing(true) : actions.notify("该功能尚未构建", "error", "workspace")
              }
            />
            <SplitRulesCard rows={splitRows(rules)} onChange={(rows) => setRules(withSplitRows(rules, rows))} />
            <BaselineCard count={0} />
          </div>
        </div>
        <div className="game-dialog__footer">
          {executableProblem(fields, os) ? (
            <span className="game-dialog__footer-error">当前无法保存：运行程序必须是 .exe 文件名。</span>
          ) : null}
          <SecondaryButton label="取消" onClick={props.onClose} />
          <PrimaryButton
            label={saving ? "保存中..." : "保存"}
            disabled={saving || !canSave(fields, os)}
            onClick={() => void save()}
          />
        </div>
        {editing && props.renderRulesEditor
          ? props.renderRulesEditor({ rules, backendRules: null, onChange: setRules, onClose: () => setEditing(false) })
          : null}
        {detection.notice ? <DetectionNoticeDialog notice={detection.notice} onClose={detection.closeNotice} /> : null}
      </MovableModal>
    </ModalLayer>
  );
}
