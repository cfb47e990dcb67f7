// Sends the whole window to another address (a download, the payment site). One
// object, so that tests can watch where the page would go.
export const leavePage = {
  to(address: string): void {
    window.location.assign(address);
  },
};
