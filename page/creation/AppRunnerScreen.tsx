import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { usePageActions, useReply } from '../foundation/pageState';
import { showNotice } from '../foundation/notices';
import { PlayIcon } from '../foundation/icons';
import { useCreationState } from './creationState';
import { editPath } from './paths';
import { isFlagSet } from './records';
import { RunResultPanel } from './RunResultPanel';

/** Runs the active app on the user's input; the reply streams into the result panel. */
export function AppRunnerScreen() {
  const page = { ...useReply(), ...usePageActions() };
  const creation = useCreationState();
  const { activeRole } = creation;
  const [prompt, setPrompt] = useState('');
  const [input, setInput] = useState('');
  const promptField = useRef<HTMLTextAreaElement>(null);
  const inputField = useRef<HTMLTextAreaElement>(null);

  // Every new value of the app refills both fields, replacing what was typed (before paint, so
  // the app's name never shows above fields of the previous app).
  useLayoutEffect(() => {
    setPrompt(activeRole.prompt ?? '');
    setInput(activeRole.demo ?? '');
  }, [activeRole]);

  const run = () => {
    if (page.isReplying || creation.isAsking) return;
    if (prompt === '') {
      showNotice('请输入提示词');
      promptField.current?.focus();
      return;
    }
    if (input === '') {
      showNotice('请输入内容');
      inputField.current?.focus();
      return;
    }
    if (!page.checkQuota()) return;
    void creation.startChat({
      content: input,
      accept: 'stream',
      from: 1,
      model: page.model,
      roid: activeRole.roid,
      prompt,
    });
  };

  let sideButton;
  if (isFlagSet(activeRole.is_owner)) {
    sideButton = (
      <button type="button" class="btn btn-sm" onClick={() => page.navigateTo(editPath(activeRole.roid))}>
        编辑
      </button>
    );
  } else if (isFlagSet(activeRole.is_favorite)) {
    sideButton = (
      <button type="button" class="btn btn-sm btn-error" onClick={() => void creation.toggleFavorite(0)}>
        取消收藏
      </button>
    );
  } else {
    sideButton = (
      <button type="button" class="btn btn-sm btn-warning" onClick={() => void creation.toggleFavorite(1)}>
        收藏
      </button>
    );
  }

  return (
    <div class="mx-auto flex w-full max-w-3xl flex-col gap-4 p-4 md:h-full md:flex-row">
      <form
        class="flex flex-col gap-3 md:w-1/2"
        aria-label="运行应用"
        onSubmit={(event) => {
          event.preventDefault();
          run();
        }}
      >
        <h2 class="text-xl font-bold text-primary-on-base">{activeRole.name}</h2>
        <p class="break-words">{activeRole.intro}</p>
        <label class="flex flex-col gap-1">
          <span class="text-sm font-medium">提示词</span>
          <textarea
            ref={promptField}
            class="textarea w-full"
            rows={6}
            placeholder="请输入提示词"
            value={prompt}
            onInput={(event) => setPrompt((event.target as HTMLTextAreaElement).value)}
          />
        </label>
        <label class="flex flex-col gap-1">
          <span class="text-sm font-medium">输入</span>
          <textarea
            ref={inputField}
            class="textarea w-full"
            rows={8}
            placeholder="请输入内容"
            value={input}
            onInput={(event) => setInput((event.target as HTMLTextAreaElement).value)}
          />
        </label>
        <div class="flex justify-end gap-2">
          {sideButton}
          <button type="submit" class="btn btn-sm btn-primary" aria-disabled={creation.isAsking}>
            {creation.isAsking ? <span class="loading loading-spinner loading-xs" /> : <PlayIcon class="h-4 w-4" />}
            运行
          </button>
        </div>
      </form>
      <div class="min-h-0 md:w-1/2">
        <RunResultPanel />
      </div>
    </div>
  );
}
