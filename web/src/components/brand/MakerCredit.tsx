import makerSvg from './maker.svg?raw';
import { svgDataUrl } from './svgData';
import { MAKER, openAboutPanel } from './about';

const MAKER_MARK_URL = svgDataUrl(makerSvg);

/** The maker's credit; opens the About panel. */
export function MakerCredit({ className = '' }: { className?: string }) {
  return (
    <button
      type="button"
      className={('maker-credit ' + className).trim()}
      aria-label={`About Tamberlyn, By ${MAKER}`}
      title={`About Tamberlyn · ${MAKER}`}
      onClick={() => void openAboutPanel('Tamberlyn')}
    >
      <img className="maker-mark" src={MAKER_MARK_URL} alt="" draggable={false} />
      <span>By {MAKER}</span>
    </button>
  );
}
