import { render } from 'preact';
import './styles.css';
import logo from './assets/corvina.png';

function Placeholder() {
  return (
    <main class="flex h-screen items-center justify-center gap-4 bg-base-100 text-base-content">
      <img src={logo} alt="corvina" class="w-12 rounded-full" />
      <h1 class="text-2xl font-bold text-primary">Corvina</h1>
    </main>
  );
}

render(<Placeholder />, document.getElementById('root')!);
