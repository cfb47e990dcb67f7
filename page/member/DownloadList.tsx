import { pictures } from '../assets/pictures';
import { isInShell } from '../foundation/serviceClient';
import { showNotice } from '../foundation/notices';
import { leavePage } from './leavePage';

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

export const COPIED_NOTICE = '安装包地址已复制，请在浏览器打开下载';
export const copyFailedNotice = (url: string) => `安装包地址未能复制，请在浏览器打开：\n${url}`;

/** Writes `text` to the clipboard; false when the page has no clipboard access or the write is refused. */
async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export async function openDownload(url: string | undefined): Promise<void> {
  if (!url) {
    showNotice('无下载资源');
    return;
  }
  if (isInShell()) {
    // The shell does not follow download links: the user opens the address in a browser,
    // so a failed copy must show the address instead of claiming it was copied.
    showNotice((await writeClipboard(url)) ? COPIED_NOTICE : copyFailedNotice(url));
    return;
  }
  leavePage.to(url);
}

/** The client downloads as cards side by side in one row, a third of the row each from 768 px. */
export function DownloadList({ entries }: { entries: ClientDownloadRecord[] }) {
  if (entries.length === 0) return null;
  return (
    <div class="grid auto-cols-fr grid-flow-col gap-4 md:auto-cols-[calc((100%-2rem)/3)]">
      {entries.map((entry, index) => (
        <button
          type="button"
          key={`${entry.name ?? ''}-${index}`}
          class="flex min-w-0 flex-col items-center gap-1 rounded-box bg-base-200 p-4 text-center"
          onClick={() => void openDownload(entry.download_url)}
        >
          <img src={cardPicture(entry)} alt={entry.title ?? entry.name ?? ''} class="h-20 w-20" />
          <span class="w-full truncate font-bold text-primary-on-base">{entry.title}</span>
          <span class="truncate">v{entry.version}</span>
          <span class="text-sm">{entry.intro}</span>
        </button>
      ))}
    </div>
  );
}
