import { useState } from 'preact/hooks';
import { replyNoticeWanted, setReplyNoticeWanted } from '../foundation/desktopShell';

/** "回复完成时通知": whether the desktop shows a notification when a reply ends in the background. */
export function ReplyNoticeSwitch() {
  const [on, setOn] = useState(replyNoticeWanted);
  const toggle = () => {
    setReplyNoticeWanted(!on);
    setOn(!on);
  };
  return (
    <div class="mb-3 flex items-center justify-between gap-4">
      <span id="reply-notice-label" class="text-sm">
        回复完成时通知
      </span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-labelledby="reply-notice-label"
        class={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors ${on ? 'bg-primary' : 'bg-base-300'}`}
        onClick={toggle}
      >
        <span
          class={`absolute h-5 w-5 rounded-full bg-white shadow transition-[left] ${on ? 'left-[calc(100%-1.375rem)]' : 'left-0.5'}`}
        />
      </button>
    </div>
  );
}
