// The browse screen's header: the selected game, the Nexus login button in the desktop program, and the way to
// add a site.
import type { ReactNode } from "react";
import { KeyRound, Plus } from "lucide-react";
import { IconLabel } from "../../../components/ui/icon-label";

export const withoutFinalSlash = (address: string) => address.replace(/\/+$/, "");

// `children` come before the add button (the login button).
export function BrowseHeader({ gameName, onAddSite, children }: { gameName: string; onAddSite: () => void; children?: ReactNode }) {
  return (
    <header className="browse-screen__header">
      <div>
        <h1 className="browse-screen__title">浏览 Mod 站</h1>
        <p className="browse-screen__subtitle">
          当前游戏 <strong>{gameName || "未选择游戏"}</strong>
        </p>
      </div>
      <div className="browse-screen__header-actions">
        {children}
        <button type="button" className="button button--secondary" onClick={onAddSite}>
          <IconLabel icon={Plus}>添加网址</IconLabel>
        </button>
      </div>
    </header>
  );
}

// Logged in, it opens the account's page in the view; logged out, the sign-in page.
export function NexusLoginButton({
  loggedIn,
  endpoints,
  openInView,
}: {
  loggedIn: boolean | null;
  endpoints: { nexusWeb: string; nexusUsers: string };
  openInView: (url: string) => Promise<void>;
}) {
  const nexusWeb = withoutFinalSlash(endpoints.nexusWeb);
  const nexusUsers = withoutFinalSlash(endpoints.nexusUsers);
  if (loggedIn === true) {
    return (
      <button
        type="button"
        className="button button--secondary browse-login browse-login--in"
        title={'已在 N网 登录；点击进入 "我的内容"'}
        onClick={() => void openInView(`${nexusWeb}/users/myaccount`)}
      >
        ✓ N网 已登录
      </button>
    );
  }
  return (
    <button
      type="button"
      className="button button--secondary browse-login"
      title="点击在 N网 登录一次。登录后免费账号下载时会自动走授权流程，不再被重定向"
      onClick={() => void openInView(`${nexusUsers}/auth/sign_in`)}
    >
      <IconLabel icon={KeyRound}>登录 N网</IconLabel>
    </button>
  );
}
