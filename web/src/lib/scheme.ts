// Addresses of the picture scheme. The form depends on how the platform's web view exposes
// custom schemes, so it follows the platform that `platform_info` reports; until that has
// answered, a guess from the user agent stands in (view windows never ask).
import { platform } from './platform';

let reportedOs: string | null = null;

/** Records the `os` of the `platform_info` answer. */
export function setSchemeOs(os: string): void {
  reportedOs = os;
}

/** The address form for one operating system name. */
export function schemeUrlFor(os: string, path: string): string {
  const p = path.startsWith('/') ? path : '/' + path;
  return os === 'windows' ? 'http://zcap.localhost' + p : 'zcap://localhost' + p;
}

/** The address under which this web view reaches a path of the picture scheme, e.g. "/shot". */
export function schemeUrl(path: string): string {
  return schemeUrlFor(reportedOs ?? (platform.windows ? 'windows' : 'linux'), path);
}
