// The creation section's addresses. Kept apart from the screens so the page entry can route
// to the section without loading it.

/** "/creation" and its three app screens. */
export const creationPaths = /^\/creation(?:\/app\/(?:new|edit|run))?\/?$/;

export const runPath = (roid: unknown) => `/creation/app/run?roid=${String(roid)}`;
export const editPath = (roid: unknown) => `/creation/app/edit?roid=${String(roid)}`;
export const NEW_APP_PATH = '/creation/app/new';
export const DISCOVER_PATH = '/creation';
