import { useState } from 'preact/hooks';
import { errorText, openUrl } from '../bridge';
import { commands } from '../contract/commands';
import type { Account } from '../contract/records';
import { Button } from '../controls/controls';
import { Icon } from '../controls/Icon';
import { useSignIn } from './signIn';

/** The account card when signed in, else the approval card while a sign-in waits, else the sign-in card. */
export function AccountCards({
  account,
  portalUrl,
  onAccount,
}: {
  account: Account | null;
  portalUrl: string | null;
  onAccount: (account: Account | null) => void;
}) {
  const flow = useSignIn(onAccount);
  // The account leaves the screen either way; a sign-out that could not
  // remove the stored token says so on the sign-in card.
  const [signOutError, setSignOutError] = useState<string | null>(null);
  if (account) {
    return (
      <div class="card account-card">
        <div class="account-row">
          <span class="account-email">{account.email}</span>
          <Button
            variant="ghost"
            size="sm"
            icon="signOut"
            onClick={() =>
              commands
                .accountSignOut()
                .then(
                  () => setSignOutError(null),
                  (reason) => setSignOutError(errorText(reason)),
                )
                .finally(() => onAccount(null))
            }
          >
            Sign out
          </Button>
        </div>
        {portalUrl && (
          <Button variant="ghost" size="sm" icon="arrowSquareOut" onClick={() => openUrl(`${portalUrl}/account`).catch(() => {})}>
            Manage
          </Button>
        )}
      </div>
    );
  }
  const shownError = flow.error ?? signOutError;
  const errorBox = shownError && <div class="error-box">{shownError}</div>;
  if (flow.pending) {
    const pending = flow.pending;
    return (
      <div class="card signin-card">
        <div class="signin-title">Approve in your browser</div>
        <div class="signin-body">Check that the code on the page matches this one, then approve.</div>
        <div class="user-code">{pending.userCode}</div>
        {errorBox}
        <div class="signin-actions">
          <Button size="sm" icon="arrowSquareOut" onClick={() => openUrl(pending.verificationUrl).catch(() => {})}>
            Open browser again
          </Button>
          <Button size="sm" variant="ghost" onClick={flow.cancel}>
            Cancel
          </Button>
          {flow.waiting ? (
            <span class="signin-waiting">Waiting…</span>
          ) : (
            <Button size="sm" variant="primary" class="signin-retry" loading={flow.busy} onClick={() => void flow.start()}>
              Try again
            </Button>
          )}
        </div>
      </div>
    );
  }
  return (
    <div class="card signin-card">
      <span class="signin-circle">
        <Icon name="cloud" size={18} />
      </span>
      <div class="signin-title">Sign in to Vocira Cloud</div>
      <div class="signin-body">
        Vocira Cloud streams your transcription on EU servers. Vocira opens your browser to confirm it's you; no
        password is typed here.
      </div>
      {errorBox}
      <Button
        variant="primary"
        loading={flow.busy}
        onClick={() => {
          setSignOutError(null);
          void flow.start();
        }}
      >
        Sign in
      </Button>
    </div>
  );
}
