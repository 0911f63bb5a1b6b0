// Preact with htm: components write html`...` and get real DOM nodes; values
// put in ${} are always text, never parsed as markup.
import { h, render, Fragment } from "../vendor/preact.module.js";
import htm from "../vendor/htm.module.js";

export { h, render, Fragment };
export { useState, useEffect, useRef, useMemo, useCallback, useReducer } from "../vendor/hooks.module.js";
export const html = htm.bind(h);
