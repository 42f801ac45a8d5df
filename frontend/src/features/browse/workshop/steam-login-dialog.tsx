// The Steam login dialog: account and password, then, when Steam asks for one, the Steam Guard code.
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import type { WorkshopTasks } from "./use-workshop-tasks";
import { canLogIn, canSubmitCode, kCodeMaxLength, loginTitle } from "./workshop-model";
import "./workshop.css";

export function SteamLoginDialog({ tasks }: { tasks: WorkshopTasks }) {
  if (!tasks.loginOpen) return null;
  const state = tasks.login;
  const mobile = state.guardMode === "mobile";
  return (
    <ModalLayer onClose={tasks.close}>
      <MovableModal title={loginTitle(state)} width={460} onClose={tasks.close}>
        <div className="steam-login" data-testid="steam-login-dialog">
          {state.step === "creds" ? (
            <>
              <p className="steam-login__lead">
                部分游戏（如鬼谷八荒、巫师 3）的创意工坊不允许匿名下载，需要登录<strong>拥有该游戏</strong>
                <strong>的 Steam 账号：</strong>
              </p>
              <input
                className="steam-login__input"
                value={state.account}
                placeholder="Steam 账号名（不是昵称）"
                autoComplete="username"
                autoFocus
                onChange={(event) => tasks.setAccountInput(event.target.value)}
              />
              <input
                className="steam-login__input"
                type="password"
                value={state.password}
                placeholder="Steam 密码"
                autoComplete="current-password"
                onChange={(event) => tasks.setPasswordInput(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter" && !state.busy) tasks.logIn();
                }}
              />
              <p className="steam-login__note">
                密码只提交给 Valve 官方 steamcmd 进程完成登录（与 Steam 客户端登录等价），本软件不会保存或上传密码；登录令牌仅缓存在本机。首次登录新设备 Steam 会要求邮箱/令牌验证码。
              </p>
            </>
          ) : (
            <>
              <p className="steam-login__lead">
                {mobile ? "打开 Steam 手机 App，输入当前显示的令牌验证码：" : "Steam 已向该账号绑定邮箱发送验证码，请查收邮件（可能在垃圾邮件里）："}
              </p>
              <input
                className="steam-login__input steam-login__code"
                value={state.code}
                maxLength={kCodeMaxLength}
                placeholder={mobile ? "5 位令牌码" : "邮箱验证码"}
                autoComplete="one-time-code"
                autoFocus
                onChange={(event) => tasks.setCodeInput(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") tasks.submitCode();
                }}
              />
              <p className="steam-login__note">返回上一步会取消本次登录；验证码输错可直接重新输入。</p>
            </>
          )}
          {state.message ? (
            <p className="steam-login__message" role="alert">
              {state.message}
            </p>
          ) : null}
          {state.stage ? (
            <p className="steam-login__stage" role="status">
              <span className="spinner-ring spinner-ring--small" aria-hidden="true" />
              {state.stage}
            </p>
          ) : null}
          <div className="steam-login__buttons">
            {state.step === "creds" ? (
              <>
                <button type="button" className="button button--secondary" onClick={tasks.close}>
                  取消
                </button>
                <button type="button" className="button button--primary" disabled={!canLogIn(state)} onClick={tasks.logIn}>
                  {state.busy ? "登录中…" : "登录"}
                </button>
              </>
            ) : (
              <>
                <button type="button" className="button button--secondary" onClick={tasks.back}>
                  返回上一步
                </button>
                <button type="button" className="button button--primary" disabled={!canSubmitCode(state)} onClick={tasks.submitCode}>
                  提交验证码
                </button>
              </>
            )}
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
