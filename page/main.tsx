// The page's entry: the route table, and the one place that knows every feature.
import { render } from 'preact';
import { Route, Router, Switch } from 'wouter-preact';
import './styles.css';
import { SessionProvider } from './foundation/pageState';
import { RootLayout } from './foundation/frame/RootLayout';
import type { NavEntry } from './foundation/frame/NavBar';
import { ChatIcon, CreationIcon, GearIcon, PersonIcon } from './foundation/icons';
import { NotFoundScreen } from './foundation/frame/NotFoundScreen';
import { creationPaths } from './creation/paths';
import { onDemand } from './foundation/onDemand';
import { ChatScreen, chatPaths } from './chat/ChatScreen';
import { ThemeSwitch } from './member/ThemeSwitch';
import { SearchHost } from './chat/search/SearchLauncher';

// The dialogs, the member screen and the creation section load as chunks of their own, when first wanted.
const SettingsDialog = onDemand(
  () => import('./member/SettingsDialog').then((m) => m.SettingsDialog),
  (s) => s.showSetting,
);
const AccountDialog = onDemand(
  () => import('./member/AccountDialog').then((m) => m.AccountDialog),
  (s) => s.showAccount,
);
const RechargeDialog = onDemand(
  () => import('./member/RechargeDialog').then((m) => m.RechargeDialog),
  (s) => s.showRecharge,
);
const LoginDialog = onDemand(
  () => import('./member/LoginDialog').then((m) => m.LoginDialog),
  (s) => s.showBind,
);
const MemberScreen = onDemand(() => import('./member/MemberScreen').then((m) => m.MemberScreen));
const CreationScreen = onDemand(() => import('./creation/CreationScreen').then((m) => m.CreationScreen));

// Later dialogs lie on top of earlier ones; search, opened by Ctrl+K from anywhere, above them all.
const dialogs = (
  <>
    <SettingsDialog />
    <AccountDialog />
    <RechargeDialog />
    <LoginDialog />
    <SearchHost />
  </>
);
const themeSwitch = <ThemeSwitch />;

// The frame's navigation: chat (the home), creation and member lead to their screens;
// account and setting open their dialogs.
export const navigation: readonly NavEntry[] = [
  { name: 'chat', label: '对话', Icon: ChatIcon, path: '/chat', places: ['bar', 'rail'] },
  { name: 'creation', label: '创作', Icon: CreationIcon, path: '/creation', places: ['bar', 'rail'] },
  { name: 'member', label: '会员', Icon: PersonIcon, path: '/member', places: ['bar'] },
  { name: 'account', label: '账户', Icon: PersonIcon, act: (s) => s.setShowAccount(true), places: ['railFoot'] },
  { name: 'setting', label: '设置', Icon: GearIcon, act: (s) => s.setShowSetting(true), places: ['railFoot'] },
];

export function App() {
  return (
    <SessionProvider>
      <RootLayout dialogs={dialogs} themeSwitch={themeSwitch} navigation={navigation}>
        <Switch>
          {/* One route for every chat address, so moving between them keeps the chat state. */}
          <Route path={chatPaths} component={ChatScreen} />
          {/* One route for the section's four addresses, so its state lives while the user stays in it. */}
          <Route path={creationPaths} component={CreationScreen} />
          <Route path="/member" component={MemberScreen} />
          <Route component={NotFoundScreen} />
        </Switch>
      </RootLayout>
    </SessionProvider>
  );
}

const root = document.getElementById('root');
if (root) {
  // The entry page drew the frame in the root; the first render replaces it in the same task,
  // so no frame is painted in between.
  root.replaceChildren();
  render(
    <Router>
      <App />
    </Router>,
    root,
  );
  // When the frame became the app's own (its controls answer from here on); read by bench/shell.
  performance.mark('app-mounted');
}
