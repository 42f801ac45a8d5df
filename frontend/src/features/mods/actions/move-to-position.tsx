// The row menu's "移动排序至…": a small form for the place in the load order, counted from 1.
import { useState, type KeyboardEvent } from "react";
import { movePositionError, parseMovePosition } from "../order/load-order";

export interface MoveToPositionFormProps {
  max: number;
  onConfirm: (position: number) => void;
  onCancel: () => void;
}

export function MoveToPositionForm({ max, onConfirm, onCancel }: MoveToPositionFormProps) {
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const confirm = () => {
    const position = parseMovePosition(value, max);
    if (position === null) setError(movePositionError(max));
    else onConfirm(position);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      confirm();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onCancel();
    }
  };
  return (
    <div className="move-form" onKeyDown={onKeyDown}>
      <label className="move-form__label">
        <span>移动至第几位</span>
        <input
          type="number"
          min={1}
          max={max}
          step={1}
          value={value}
          placeholder={`1 - ${max}`}
          autoFocus
          onChange={(event) => {
            setValue(event.target.value);
            setError(null);
          }}
        />
      </label>
      <div className="move-form__buttons">
        <button type="button" className="button button--primary" onClick={confirm}>
          确定
        </button>
        <button type="button" className="button button--secondary" onClick={onCancel}>
          取消
        </button>
      </div>
      {error ? <p className="move-form__error">{error}</p> : <p className="move-form__hint">1 为最前，最大值为最后一位。</p>}
    </div>
  );
}
