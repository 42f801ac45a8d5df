// The served page's own file chooser (korvel --serve has no window for the system's dialog): a path field, the
// places the host allows, and the listing of one folder at a time through the host, answered as the native dialog
// answers. A listing that arrives after the user went elsewhere is dropped.
import { useEffect, useMemo, useState } from "react";
import { bridgeListFolder, type FolderListing } from "../bridge";
import { useChooserRequest, type ChooserRequest } from "../client/served-chooser";
import { PrimaryButton, SecondaryButton } from "./ui/buttons";
import { ModalLayer } from "./ui/modal-layer";
import { MovableModal } from "./ui/movable-modal";
import "./served-file-chooser.css";

function errorText(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

function ChooserDialog({ request }: { request: ChooserRequest }) {
  const { options, answer } = request;
  const directory = options.directory === true;
  const multiple = options.multiple === true;
  const extensions = useMemo(() => (options.filters ?? []).flatMap((filter) => filter.extensions), [options.filters]);
  const [folder, setFolder] = useState<string | null>(null);
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [typed, setTyped] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string[]>([]);

  useEffect(() => {
    let current = true;
    bridgeListFolder({ path: folder, directory, extensions }).then(
      (next) => {
        if (!current) return;
        setListing(next);
        setTyped(next.path);
        setSelected([]);
        setError(null);
      },
      (failure) => {
        if (current) setError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [folder, directory, extensions]);

  const cancel = () => answer(null);
  const pick = (paths: string[]) => answer(multiple ? paths : paths[0]);
  const toggle = (path: string) =>
    setSelected((now) => (multiple ? (now.includes(path) ? now.filter((item) => item !== path) : [...now, path]) : [path]));
  const typedOther = typed.trim() !== "" && typed.trim() !== listing?.path;
  const confirm = () => {
    if (directory) {
      if (typedOther) return setFolder(typed.trim());
      if (listing) pick([listing.path]);
      return;
    }
    if (selected.length > 0) return pick(selected);
    if (typedOther) pick([typed.trim()]);
  };
  const canConfirm = directory ? listing !== null : selected.length > 0 || typedOther;
  const title = options.title ?? (directory ? "选择文件夹" : "选择文件");

  return (
    <ModalLayer onClose={cancel} closeOnBackdrop={false}>
      <MovableModal title={title} width={640} onClose={cancel}>
        <div className="served-chooser" data-testid="served-chooser">
          <form
            className="served-chooser__path"
            onSubmit={(event) => {
              event.preventDefault();
              if (typed.trim()) setFolder(typed.trim());
            }}
          >
            <input aria-label="路径" value={typed} onChange={(event) => setTyped(event.target.value)} />
            <SecondaryButton label="前往" onClick={() => typed.trim() && setFolder(typed.trim())} />
          </form>
          <div className="served-chooser__places">
            {listing?.roots.map((root) => (
              <button key={root} type="button" className="served-chooser__place" onClick={() => setFolder(root)}>
                {root}
              </button>
            ))}
            {listing?.parent ? (
              <button type="button" className="served-chooser__place" onClick={() => setFolder(listing.parent)}>
                上一级
              </button>
            ) : null}
          </div>
          {error ? <p className="served-chooser__error">{error}</p> : null}
          <ul className="served-chooser__entries" aria-label="文件列表">
            {listing?.entries.map((entry) => (
              <li key={entry.path}>
                <button
                  type="button"
                  className={`served-chooser__entry ${selected.includes(entry.path) ? "served-chooser__entry--selected" : ""}`}
                  aria-pressed={entry.directory ? undefined : selected.includes(entry.path)}
                  onClick={() => (entry.directory ? setFolder(entry.path) : toggle(entry.path))}
                  onDoubleClick={() => (entry.directory ? undefined : pick([entry.path]))}
                >
                  {entry.directory ? `${entry.name}/` : entry.name}
                </button>
              </li>
            ))}
            {listing && listing.entries.length === 0 ? <li className="served-chooser__empty">这里没有可选择的项目。</li> : null}
          </ul>
          <div className="confirm-dialog__buttons">
            <SecondaryButton label="取消" onClick={cancel} />
            <PrimaryButton label={directory ? "选择此文件夹" : "选择"} disabled={!canConfirm} onClick={confirm} />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}

export function ServedFileChooser() {
  const request = useChooserRequest();
  if (!request) return null;
  return <ChooserDialog key={request.id} request={request} />;
}
