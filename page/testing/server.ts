// The one MSW server of the page's unit tests. setup.ts starts it before the first test,
// removes the handlers a test added after each test and stops it after the last; a request
// that no handler answers fails the test.
import { setupServer } from 'msw/node';

export const server = setupServer();
