// With CORVINA_SERVICE_ENGINE=postgresql, one PostgreSQL cluster for the whole run: started
// before the first suite, removed after the last. The test processes find it in
// CORVINA_TEST_POSTGRES (see e2e/postgres.mjs).
import { createCluster, removeCluster } from './postgres.mjs';

export default async function setup() {
  if (process.env.CORVINA_SERVICE_ENGINE !== 'postgresql') return;
  const cluster = await createCluster();
  process.env.CORVINA_TEST_POSTGRES = JSON.stringify(cluster);
  return () => removeCluster(cluster);
}
