// The page's policy lets in style elements only with the nonce of this load
// of the page, which the document carries (the scheme server stamps it in).
// The dialogs' scroll lock inserts its own style element, and marks it with
// the nonce given here.

import { setNonce } from "get-nonce";

export function adoptStyleNonce(doc: Document): void {
  const nonce = doc.querySelector<HTMLMetaElement>('meta[property="csp-nonce"]')?.nonce;
  if (nonce) setNonce(nonce);
}
