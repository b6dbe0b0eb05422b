import { render } from 'preact';
import { windowLabel } from './bridge';
import { MainView } from './main/MainView';
import { OverlayView } from './overlay/OverlayView';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/controls.css';
import './styles/shell.css';
import './styles/screens.css';
import './styles/overlay.css';

const overlay = windowLabel() === 'overlay';
if (overlay) document.body.classList.add('overlay');
document.addEventListener('contextmenu', (event) => event.preventDefault());

const root = document.getElementById('root');
if (root) render(overlay ? <OverlayView /> : <MainView />, root);
