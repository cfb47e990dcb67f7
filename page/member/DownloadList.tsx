import { pictures } from '../assets/pictures';
import { isInShell } from '../foundation/serviceClient';
import { showNotice } from '../foundation/notices';

export interface ClientDownloadRecord {
  name?: string;
  logo?: string;
  title?: string;
  version?: string;
  intro?: string;
  download_url?: string;
}

// A plain four-pane window of our own drawing, small enough to travel inside the script.
const windowsPicture =
  'data:image/svg+xml,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 200 200">' +
      '<rect width="200" height="200" rx="36" fill="#e0f2fe"/>' +
      '<g fill="#0284c7"><rect x="44" y="44" width="52" height="52" rx="4"/><rect x="104" y="44" width="52" height="52" rx="4"/>' +
      '<rect x="44" y="104" width="52" height="52" rx="4"/><rect x="104" y="104" width="52" height="52" rx="4"/></g></svg>',
  );

const PLATFORM_PICTURES: Record<string, string> = {
  mac: pictures.macPicture,
  windows: windowsPicture,
  linux: pictures.linuxPicture,
};

export function cardPicture(record: ClientDownloadRecord): string {
  if (record.logo) return record.logo;
  return PLATFORM_PICTURES[record.name ?? ''] ?? pictures.logo;
}

async function openDownload(url: string | undefined) {
  if (!url) {
    showNotice('无下载资源');
    return;
  }
  if (isInShell()) {
    // The shell does not follow download links: the user opens the address in a browser.
    try {
      await navigator.clipboard?.writeText(url);
    } catch {
      // No clipboard access: the notice still tells the user what to do.
    }
    showNotice('安装包地址已复制，请在浏览器打开下载');
    return;
  }
  window.location.assign(url);
}

/** The client downloads as cards, a third of the row each from 768 px. */
export function DownloadList({ entries }: { entries: ClientDownloadRecord[] }) {
  if (entries.length === 0) return null;
  return (
    <div class="flex flex-col gap-4 md:flex-row">
      {entries.map((entry, index) => (
        <button
          type="button"
          key={`${entry.name ?? ''}-${index}`}
          class="card bg-base-200 flex flex-col items-center gap-1 p-4 text-center md:w-1/3"
          onClick={() => void openDownload(entry.download_url)}
        >
          <img src={cardPicture(entry)} alt={entry.title ?? entry.name ?? ''} class="h-20 w-20" />
          <span class="w-full truncate font-bold text-primary">{entry.title}</span>
          <span class="truncate">v{entry.version}</span>
          <span class="text-sm">{entry.intro}</span>
        </button>
      ))}
    </div>
  );
}
