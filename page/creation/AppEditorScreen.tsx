import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { usePageActions, useReply, useSession } from '../foundation/pageState';
import { showNotice } from '../foundation/notices';
import { createRole, updateRole } from '../foundation/serviceClient';
import { CheckIcon } from '../foundation/icons';
import { questionLength } from '../foundation/questionLimit';
import { useCreationState } from './creationState';
import { runPath } from './paths';
import { hasRoid, publicValue, type RoleRecord } from './records';
import { RunResultPanel } from './RunResultPanel';

interface EditorForm {
  name: string;
  intro: string;
  prompt: string;
  demo: string;
  is_public: 1 | 2;
}

function formOf(role: RoleRecord): EditorForm {
  if (!hasRoid(role)) return { name: '', intro: '', prompt: '', demo: '', is_public: 1 };
  return {
    name: role.name ?? '',
    intro: role.intro ?? '',
    prompt: role.prompt ?? '',
    demo: role.demo ?? '',
    is_public: publicValue(role),
  };
}

/** The service's limits, in UTF-8 bytes: the name, and each of intro, prompt and demo. */
export const APP_NAME_LIMIT_BYTES = 256;
export const APP_TEXT_LIMIT_BYTES = 16 * 1024;

type TextField = 'name' | 'intro' | 'prompt' | 'demo';
const LABELS: Record<TextField, string> = { name: '应用名称', intro: '应用简介', prompt: '提示词', demo: '示例输入' };
const LIMITS: Record<TextField, number> = {
  name: APP_NAME_LIMIT_BYTES,
  intro: APP_TEXT_LIMIT_BYTES,
  prompt: APP_TEXT_LIMIT_BYTES,
  demo: APP_TEXT_LIMIT_BYTES,
};
export const tooLongText = (field: TextField) => `${LABELS[field]}过长，请删减到 ${LIMITS[field]} 字节以内`;

/** Under a field: its refusal, or from 90% of its limit on, the bytes used. */
function FieldNote({ field, text, error }: { field: TextField; text: string; error: string | undefined }) {
  const length = questionLength(text, LIMITS[field]);
  if (!error && !length.shown) return null;
  return (
    <p
      id={`${field}-note`}
      data-testid={`${field}-note`}
      class={`-mt-2 text-xs ${error || length.over ? 'font-bold text-error-on-base' : 'text-right text-muted'}`}
      role={error ? 'alert' : undefined}
    >
      {error ?? `${length.bytes} / ${LIMITS[field]} 字节`}
    </p>
  );
}

const PROMPT_PLACEHOLDER =
  '请你充当我的翻译助手，如果我输入的是英文，你就翻译成中文；如果我输入的是中文，你就翻译成英文。给出必要的解释和说明。';

/** Writes a new app or changes the active one; "调试" tries the prompt on the example input. */
export function AppEditorScreen() {
  const page = { ...useSession(), ...useReply(), ...usePageActions() };
  const creation = useCreationState();
  const { activeRole } = creation;
  const [form, setForm] = useState<EditorForm>(() => formOf(activeRole));
  // The refusal shown by its field, until that field changes.
  const [refusal, setRefusal] = useState<{ field: TextField; text: string } | null>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const promptField = useRef<HTMLTextAreaElement>(null);
  const demoField = useRef<HTMLTextAreaElement>(null);
  const introField = useRef<HTMLTextAreaElement>(null);
  const editing = hasRoid(activeRole);

  useLayoutEffect(() => {
    setForm(formOf(activeRole));
    setRefusal(null);
  }, [activeRole]);

  // The result panel starts empty when the editor opens and whenever the model changes.
  useLayoutEffect(() => creation.resetRun(), [page.model]);

  const set = (field: keyof EditorForm) => (event: Event) => {
    const target = event.target as HTMLInputElement | HTMLTextAreaElement;
    setRefusal((shown) => (shown?.field === field ? null : shown));
    setForm((current) => ({
      ...current,
      [field]: field === 'is_public' ? (Number(target.value) === 2 ? 2 : 1) : target.value,
    }));
  };

  const fields: Record<TextField, { current: HTMLElement | null }> = {
    name: nameField,
    intro: introField,
    prompt: promptField,
    demo: demoField,
  };
  const refuse = (text: string, field: TextField) => {
    showNotice(text);
    setRefusal({ field, text });
    fields[field].current?.focus();
  };

  // What is sent: the name without the spaces around it (a name of spaces is no name).
  const sent = () => ({ ...form, name: form.name.trim() });

  // In screen order: a field over its limit, then name and prompt missing; true when all is well.
  const formAccepted = () => {
    const over = (['name', 'intro', 'prompt', 'demo'] as const).find(
      (field) => questionLength(form[field], LIMITS[field]).over,
    );
    if (over) {
      refuse(tooLongText(over), over);
      return false;
    }
    if (sent().name === '') {
      refuse('请填写应用名称', 'name');
      return false;
    }
    if (form.prompt === '') {
      refuse('请填写提示词', 'prompt');
      return false;
    }
    return true;
  };

  // The service's own reason when it gave one.
  const refusedText = (answer: { code: number; message?: string }, fallback: string) =>
    answer.code > 0 && answer.message ? answer.message : fallback;

  const create = async () => {
    if (page.isReplying) return;
    if (!page.user?.phone) {
      showNotice('请先绑定账号');
      page.setShowBind(true);
      return;
    }
    if (!formAccepted()) return;
    page.setShowLoading(true);
    const answer = await createRole<{ roid?: number }>(sent());
    page.setShowLoading(false);
    if (answer.code !== 0) {
      showNotice(refusedText(answer, '创建失败'));
      return;
    }
    void creation.fetchUserRoles();
    showNotice('创建成功');
    page.navigateTo(runPath(answer.data?.roid));
  };

  const save = async () => {
    if (page.isReplying) return;
    if (!formAccepted()) return;
    const roid = activeRole.roid;
    page.setShowLoading(true);
    const answer = await updateRole({ roid, ...sent() });
    page.setShowLoading(false);
    if (answer.code !== 0) {
      showNotice(refusedText(answer, '编辑失败'));
      return;
    }
    void creation.fetchRole(roid);
    // "我创建的" shows the name as saved.
    void creation.fetchUserRoles();
    showNotice('编辑成功');
    page.navigateTo(runPath(roid));
  };

  const tryOut = () => {
    if (page.isReplying || creation.isAsking) return;
    if (!page.checkQuota()) return;
    if (form.prompt === '') return refuse('请填写提示词', 'prompt');
    if (form.demo === '') return refuse('请填写示例输入', 'demo');
    for (const field of ['prompt', 'demo'] as const) {
      if (questionLength(form[field], LIMITS[field]).over) return refuse(tooLongText(field), field);
    }
    void creation.startChat({ content: form.demo, accept: 'stream', model: page.model, from: 1, prompt: form.prompt });
  };

  const primary = () => void (editing ? save() : create());
  const notes = (field: TextField) =>
    refusal?.field === field || questionLength(form[field], LIMITS[field]).shown ? `${field}-note` : undefined;

  return (
    <div class="mx-auto flex w-full max-w-3xl flex-col gap-4 p-4 md:h-full md:flex-row">
      <form
        class="flex flex-col gap-3 md:w-1/2"
        aria-label={editing ? '编辑应用' : '创建应用'}
        onSubmit={(event) => {
          event.preventDefault();
          primary();
        }}
      >
        <label class="flex flex-col gap-1">
          <span class="text-sm font-medium">应用名称</span>
          <input
            ref={nameField}
            class="input w-full"
            type="text"
            placeholder="翻译助手"
            value={form.name}
            onInput={set('name')}
            aria-invalid={refusal?.field === 'name' || undefined}
            aria-describedby={notes('name')}
            onKeyDown={(event) => {
              if (event.key !== 'Enter' || event.isComposing || event.keyCode === 229) return;
              event.preventDefault();
              primary();
            }}
          />
        </label>
        <FieldNote field="name" text={form.name} error={refusal?.field === 'name' ? refusal.text : undefined} />
        <label class="flex flex-col gap-1">
          <span class="text-sm font-medium">应用简介</span>
          <textarea
            ref={introField}
            class="textarea max-h-80 w-full"
            rows={5}
            placeholder="提供中英文互译功能"
            value={form.intro}
            onInput={set('intro')}
            aria-invalid={refusal?.field === 'intro' || undefined}
            aria-describedby={notes('intro')}
          />
        </label>
        <FieldNote field="intro" text={form.intro} error={refusal?.field === 'intro' ? refusal.text : undefined} />
        <label class="flex flex-col gap-1">
          <span class="text-sm font-medium">提示词</span>
          <textarea
            ref={promptField}
            class="textarea max-h-80 w-full"
            rows={5}
            placeholder={PROMPT_PLACEHOLDER}
            value={form.prompt}
            onInput={set('prompt')}
            aria-invalid={refusal?.field === 'prompt' || undefined}
            aria-describedby={notes('prompt')}
          />
        </label>
        <FieldNote field="prompt" text={form.prompt} error={refusal?.field === 'prompt' ? refusal.text : undefined} />
        <label class="flex flex-col gap-1">
          <span class="text-sm font-medium">示例输入</span>
          <textarea
            ref={demoField}
            class="textarea max-h-80 w-full"
            rows={5}
            placeholder="今天天气真好啊"
            value={form.demo}
            onInput={set('demo')}
            aria-invalid={refusal?.field === 'demo' || undefined}
            aria-describedby={notes('demo')}
          />
        </label>
        <FieldNote field="demo" text={form.demo} error={refusal?.field === 'demo' ? refusal.text : undefined} />
        <fieldset class="flex flex-col gap-1">
          <legend class="text-sm font-medium">是否公开</legend>
          <div class="flex gap-4">
            {([1, 2] as const).map((value) => (
              <label key={value} class="flex cursor-pointer items-center gap-2">
                <input
                  type="radio"
                  name="is_public"
                  class="radio radio-primary radio-sm"
                  value={value}
                  checked={form.is_public === value}
                  onChange={set('is_public')}
                />
                {value === 1 ? '公开' : '不公开'}
              </label>
            ))}
          </div>
          <p class="text-xs text-muted">如果选择公开，将上架到应用市场供他人使用。</p>
        </fieldset>
        <div class="flex justify-end gap-2">
          <button type="button" class="btn btn-sm btn-warning" aria-disabled={creation.isAsking} onClick={tryOut}>
            {creation.isAsking && <span class="loading loading-spinner loading-xs" />}
            调试
          </button>
          <button type="submit" class="btn btn-sm btn-primary">
            <CheckIcon class="h-4 w-4" />
            {editing ? '保存' : '创建'}
          </button>
        </div>
      </form>
      <div class="min-h-0 md:w-1/2">
        <RunResultPanel />
      </div>
    </div>
  );
}
