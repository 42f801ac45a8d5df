// Normalises the install rules of a catalogue entry into the page's form. The content backend has answered both
// camel-case and snake-case lists over time; both are accepted.

export interface ImportInstallRules {
  extensionRules: unknown[];
  folderRules: unknown[];
  singleModArchiveRules: unknown[];
  pureBaselineRules: unknown[];
  pakSequenceRules: unknown[];
  paradox: { enabled: true; gameKey: string } | null;
  extensionRulesUserSet: boolean;
  folderRulesUserSet: boolean;
  singleModArchiveRulesUserSet: boolean;
  pureBaselineRulesUserSet: boolean;
  pakSequenceUserSet: boolean;
}

type Raw = Record<string, unknown>;

const text = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);
const isObject = (value: unknown): value is Raw => value !== null && typeof value === "object" && !Array.isArray(value);

function idOf(item: Raw, prefix: string, n: number): unknown {
  return item.id !== undefined && item.id !== null && item.id !== "" ? item.id : `${prefix}-${n}`;
}

type Convert = (item: Raw, n: number) => unknown;

const kLists: { field: keyof ImportInstallRules; snake: string; convert: Convert | null }[] = [
  {
    field: "extensionRules",
    snake: "extension_rules",
    convert: (item, n) => ({
      id: idOf(item, "ext", n),
      extension: text(item.extension, ""),
      targetDir: text(item.target_dir, ""),
      pathType: text(item.path_type, "relative"),
    }),
  },
  {
    field: "folderRules",
    snake: "folder_rules",
    convert: (item, n) => ({
      id: idOf(item, "folder", n),
      folderName: text(item.folder_name, ""),
      targetDir: text(item.target_dir, ""),
      pathType: text(item.path_type, "relative"),
    }),
  },
  {
    field: "singleModArchiveRules",
    snake: "single_mod_archive_rules",
    convert: (item, n) => ({ id: idOf(item, "single-mod", n), pattern: text(item.pattern, "") }),
  },
  {
    field: "pureBaselineRules",
    snake: "pure_baseline_rules",
    convert: (item, n) => ({
      id: idOf(item, "pure-baseline", n),
      relativePath: text(item.relative_path, ""),
      mode: text(item.mode, "snapshot"),
    }),
  },
  { field: "pakSequenceRules", snake: "pak_sequence_rules", convert: null },
];

const kUserSetFlags = [
  "extensionRulesUserSet",
  "folderRulesUserSet",
  "singleModArchiveRulesUserSet",
  "pureBaselineRulesUserSet",
  "pakSequenceUserSet",
] as const;

function normaliseList(source: Raw, field: string, snake: string, convert: Convert | null): unknown[] {
  if (Array.isArray(source[field])) return source[field] as unknown[];
  const list = source[snake];
  if (!Array.isArray(list)) return [];
  if (!convert) return list;
  return list.map((item, index) => convert(isObject(item) ? item : {}, index + 1));
}

export function normaliseImportRules(source: unknown): ImportInstallRules | null {
  if (!isObject(source)) return null;
  const rules: Raw = {};
  for (const { field, snake, convert } of kLists) rules[field] = normaliseList(source, field, snake, convert);
  const paradox = source.paradox;
  rules.paradox =
    isObject(paradox) && paradox.enabled === true && paradox.gameKey !== undefined && paradox.gameKey !== null &&
    String(paradox.gameKey) !== ""
      ? { enabled: true, gameKey: String(paradox.gameKey) }
      : null;
  for (const flag of kUserSetFlags) rules[flag] = source[flag] === true;
  return rules as unknown as ImportInstallRules;
}
