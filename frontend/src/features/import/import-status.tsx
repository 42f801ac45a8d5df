// The import dialog's status: for a pack, what importing it replaces and the box that confirms it; for a scanned
// source, what the scan found and where its files land once enabled.
import type { PathSeparator } from "../../lib/path-text";
import { installTargetText, type Inspection } from "./import-model";

// The dialog lists the first targets; the rest are counted.
const kShownTargets = 8;

export function PackNotice({ gameName, confirmed, onConfirm }: { gameName: string; confirmed: boolean; onConfirm: (on: boolean) => void }) {
  return (
    <div className="import-dialog__pack">
      <p className="import-dialog__warning">整合包会完整替换「{gameName}」当前的所有 MOD</p>
      <p>应用会使用内置整合包密码解压。解压和结构校验全部通过后，才会卸载旧 MOD 并原子替换当前游戏的 MOD 目录；其他游戏不受影响。</p>
      <label className="check-row">
        <input type="checkbox" checked={confirmed} onChange={(event) => onConfirm(event.target.checked)} />
        我已了解：导入成功后，当前游戏原有的 MOD 和元数据将被整套替换。
      </label>
    </div>
  );
}

export interface InspectionSummaryProps {
  inspection: Inspection;
  gameFolder: string | null;
  separator: PathSeparator;
}

export function InspectionSummary({ inspection, gameFolder, separator }: InspectionSummaryProps) {
  return (
    <>
      <p>
        已扫描 {inspection.imageCount} 张图片、{inspection.textCount} 个文本/配置文件。
      </p>
      {inspection.splitDecision === "ambiguous" ? (
        <p>
          检测到 {inspection.detectedGroupModCount} 个候选单元，但结构不够明确。默认按单个 MOD 导入；需要的话可以手动开启聚合拆分。
        </p>
      ) : null}
      {inspection.installTargets.length > 0 ? (
        <div className="import-dialog__targets" data-testid="import-targets">
          <p>启用后文件的安装位置：</p>
          <ul>
            {inspection.installTargets.slice(0, kShownTargets).map((target) => (
              <li key={target.sourcePath}>
                <span>{target.sourcePath}</span>
                <span aria-hidden="true"> → </span>
                <span>{installTargetText(target.targetPath, gameFolder, separator)}</span>
              </li>
            ))}
          </ul>
          {inspection.installTargets.length > kShownTargets ? (
            <p>另有 {inspection.installTargets.length - kShownTargets} 个文件。</p>
          ) : null}
        </div>
      ) : null}
    </>
  );
}
