/** The narrow-viewport test, made when a component draws or an action runs. */
export function isNarrowViewport(): boolean {
  return window.innerWidth < 768;
}
