// The entry of every window: pick the view once, mark the body, render.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../lib/events';
import '../styles/app.css';
import { Root } from './Root';
import { bodyClassFor, chooseViewName } from './view';

const view = chooseViewName(window.__ZEPHRAN_VIEW, location.search);
const bodyClass = bodyClassFor(view);
if (bodyClass) document.body.classList.add(bodyClass);

const host = document.getElementById('root');
if (host) {
  createRoot(host).render(
    <StrictMode>
      <Root view={view} />
    </StrictMode>,
  );
}
