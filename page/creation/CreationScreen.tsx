// The creation section: its state around the two-pane frame and the routed creation view.
// Loaded as its own chunk the first time the user enters "/creation".
import { useLocation } from 'wouter-preact';
import { MainPane } from '../foundation/frame/MainPane';
import { MobileTopBar } from '../foundation/frame/MobileTopBar';
import { ModelSwitch } from '../shared/ModelSwitch';
import { CreationStateProvider } from './creationState';
import { CreationTopBar } from './CreationTopBar';
import { MyAppsPanel } from './MyAppsPanel';
import { DiscoverScreen } from './DiscoverScreen';
import { AppEditorScreen } from './AppEditorScreen';
import { AppRunnerScreen } from './AppRunnerScreen';

function CreationView() {
  const [path] = useLocation();
  const view = path.replace(/\/$/, '');
  if (view === '/creation/app/run') return <AppRunnerScreen />;
  if (view === '/creation/app/new' || view === '/creation/app/edit') return <AppEditorScreen />;
  return <DiscoverScreen />;
}

export function CreationScreen() {
  return (
    <CreationStateProvider>
      <MyAppsPanel />
      <MainPane
        header={<CreationTopBar />}
        body={
          <>
            <MobileTopBar label="创作" modelSwitch={<ModelSwitch />} />
            <CreationView />
          </>
        }
      />
    </CreationStateProvider>
  );
}
