// The browser's visitor id for anonymous sign-in. The fingerprinting library is
// loaded only when it is needed (no stored token), so it stays off the first render.
// It persists nothing itself: the same browser yields the same id across loads.
export async function getVisitorId(): Promise<string | undefined> {
  try {
    const { load } = await import('@fingerprintjs/fingerprintjs');
    const agent = await load({ monitoring: false });
    const { visitorId } = await agent.get();
    return visitorId || undefined;
  } catch {
    return undefined;
  }
}
