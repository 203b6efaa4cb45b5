// The About panel: built straight into the page, outside any view tree, so every view can
// open it and it covers everything.
import { readAppVersion } from '../../lib/commands';

export const MAKER = 'Brackenfjord';

export const MAKER_VALUES = [
  'No Subscriptions',
  'No Ads',
  'No Tracking',
  'No Stored Cards',
  'Privacy Respected',
  'Transparent By Design',
  'Fair, Affordable Prices',
  'Honest In Everything We Do',
  'Built To Make You Smile',
] as const;

const CSS_ID = 'bf-about-css';

const CSS = `
.bf-about-back{position:fixed;inset:0;z-index:2147483000;background:rgba(1,20,36,.72);display:flex;align-items:center;justify-content:center;padding:16px;font:14px/1.45 Inter,"Segoe UI Variable Display","Segoe UI",system-ui,-apple-system,Roboto,sans-serif}
.bf-about{box-sizing:border-box;background:#012B4A;color:#F6F9FC;border:1px solid rgba(226,194,124,.35);border-radius:16px;width:100%;max-width:560px;max-height:calc(100vh - 32px);overflow:auto;padding:22px 24px;box-shadow:0 20px 60px rgba(0,0,0,.5)}
.bf-about h2{margin:0;font-size:20px;font-weight:700;color:#F6F9FC}
.bf-about h2 small{font-size:13px;font-weight:500;color:#E2C27C;margin-left:6px}
.bf-ab-ver{margin:4px 0 0;font-size:13px;color:#B4C7DA}
.bf-about h3{margin:18px 0 10px;font-size:13px;font-weight:700;letter-spacing:.04em;color:#E2C27C}
.bf-ab-vals{list-style:none;margin:0;padding:0;display:grid;grid-template-columns:repeat(3,1fr);gap:8px}
.bf-ab-vals li{display:flex;align-items:center;gap:8px;background:#013F6A;border:1px solid rgba(226,194,124,.22);border-radius:10px;padding:8px 10px;color:#F3E6C4;font-weight:600;font-size:12.5px;line-height:1.25}
.bf-ab-vals li::before{content:"";flex:none;width:7px;height:7px;border-radius:50%;background:#E2C27C}
.bf-ab-co{margin:18px 0 0;font-size:12.5px;color:#D6E2EE}
.bf-ab-foot{display:flex;justify-content:flex-end;margin-top:16px}
.bf-ab-foot button{background:#E2C27C;color:#011F36;border:0;border-radius:10px;padding:8px 18px;font:inherit;font-weight:600;font-size:14px;cursor:pointer}
.bf-ab-foot button:focus-visible{outline:2px solid #F6F9FC;outline-offset:2px}
@media (max-width:520px){.bf-ab-vals{grid-template-columns:repeat(2,1fr)}}
@media (max-width:360px){.bf-ab-vals{grid-template-columns:1fr}}
`;

function addStyleOnce(): void {
  if (document.getElementById(CSS_ID)) return;
  const style = document.createElement('style');
  style.id = CSS_ID;
  style.textContent = CSS;
  document.head.appendChild(style);
}

function isOpen(): boolean {
  return document.querySelector('.bf-about-back') !== null;
}

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  // Texts go in as text, never as markup: a name holding < or & shows as written.
  if (text !== undefined) e.textContent = text;
  return e;
}

/** Opens the About panel (once: a second call while it is open does nothing). */
export async function openAboutPanel(app: string): Promise<void> {
  if (isOpen()) return;
  const version = await readAppVersion();
  // Another call may have opened it while this one waited for the version.
  if (isOpen()) return;
  addStyleOnce();

  const back = el('div', 'bf-about-back');
  const panel = el('div', 'bf-about');
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-modal', 'true');
  panel.setAttribute('aria-labelledby', 'bf-about-title');

  const title = el('h2', undefined, app);
  title.id = 'bf-about-title';
  title.append(' ', el('small', undefined, `by ${MAKER}`));
  panel.append(title);
  if (version) panel.append(el('p', 'bf-ab-ver', `Version ${version}`));

  const valuesTitle = `What ${MAKER} Stands For`;
  panel.append(el('h3', undefined, valuesTitle));
  const list = el('ul', 'bf-ab-vals');
  list.setAttribute('aria-label', valuesTitle);
  for (const v of MAKER_VALUES) list.append(el('li', undefined, v));
  panel.append(list);
  panel.append(el('p', 'bf-ab-co', `${app} is made with care by ${MAKER}. Thank you for using it.`));

  const foot = el('div', 'bf-ab-foot');
  const closeBtn = el('button', undefined, 'Close');
  closeBtn.type = 'button';
  foot.append(closeBtn);
  panel.append(foot);
  back.append(panel);

  const before = document.activeElement as HTMLElement | null;
  const close = () => {
    back.remove();
    document.removeEventListener('keydown', onKey, true);
    if (before && before.isConnected && typeof before.focus === 'function') before.focus();
  };
  // Caught at the document before the focused element: views underneath never see this Escape.
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    close();
  };
  closeBtn.addEventListener('click', close);
  back.addEventListener('click', (e) => {
    if (e.target === back) close();
  });
  document.addEventListener('keydown', onKey, true);
  document.body.append(back);
  closeBtn.focus();
}
