// The logo is rendered from art/logo.svg before every build (tools/make-icons.sh).
import logoUrl from '../generated/icons/logo-256.png';

export default logoUrl;
