export type NoticeTone = "success" | "error" | "info";

export function NoticeToast({ tone, message }: { tone: NoticeTone; message: string }) {
  return (
    <div className={`notice-toast notice-toast--${tone}`} role={tone === "error" ? "alert" : "status"}>
      {message}
    </div>
  );
}
