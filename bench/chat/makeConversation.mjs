// Makes a long conversation through the service's own HTTP API: questions with prose and code,
// each answered by the offline responder, whose reply quotes the question whole and adds about
// 0.9 kB of its own Markdown (a list, a table and three code blocks). A question of 0.15 to 3.9 kB
// therefore gets a reply of about 1 to 5 kB.
//
// As a module: makeConversation({ api, token, messages }) → { conversationId, messages, replyBytes }.
// From the command line, against a running service (its offline responder; start it with
// --free-questions large enough and a fast pace, e.g. --offline-pace-ms 1 --offline-piece-bytes 65536):
//   node bench/chat/makeConversation.mjs --api http://127.0.0.1:8420/api/tessera --messages 1000 [--token T]
// Without --token it signs in as a new anonymous visitor and prints the token with the conversation.

const headers = (token) => ({
  'Content-Type': 'application/json',
  'X-Auth-AppId': '2229',
  'X-Auth-Timestamp': String(Math.floor(Date.now() / 1000)),
  'X-Auth-Platform': '',
  'X-Auth-Openid': '',
  Authorization: token ? `Bearer ${token}` : '',
});

async function call(api, token, method, path, body) {
  const response = await fetch(api + path, {
    method,
    headers: headers(token),
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const envelope = await response.json();
  if (envelope.code !== 0) throw new Error(`${path}: ${envelope.code} ${envelope.message}`);
  return envelope.data;
}

export async function signIn(api, fingerprint) {
  return call(api, '', 'POST', '/user/login', { platform: 'fingerprint', fingerprint });
}

/** Reads one reply stream to its end; returns the last JSON event (the whole reply). */
async function readReply(api, streamToken) {
  const response = await fetch(`${api}/chatapi/stream?token=${streamToken}`);
  const decoder = new TextDecoder();
  let buffer = '';
  let last = null;
  for await (const chunk of response.body) {
    buffer += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = buffer.indexOf('\n\n')) >= 0) {
      const data = buffer
        .slice(0, end)
        .split('\n')
        .filter((line) => line.startsWith('data: '))
        .map((line) => line.slice(6))
        .join('\n');
      buffer = buffer.slice(end + 2);
      if (data === '[DONE]') return last;
      last = JSON.parse(data);
    }
  }
  return last;
}

// A small deterministic generator, so that every run makes the same conversation.
function random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 2 ** 32;
  };
}

const prose = [
  '这段代码在处理长列表时会变慢，',
  '我想知道为什么每次渲染都要重新计算，',
  'The function below is called on every scroll event, ',
  '请帮我看看有没有更好的写法，',
  'and the profiler shows most time in layout. ',
  '另外，错误处理是否足够？',
];
const codeLines = [
  'const items = list.filter((item) => item.visible);',
  'for (let i = 0; i < items.length; i++) total += items[i].height;',
  'function measure(element) { return element.getBoundingClientRect().height; }',
  'if (!cache.has(key)) cache.set(key, compute(key));',
  'export default { name: "virtual-list", props: ["items"] };',
  'while (queue.length) process(queue.shift());',
];
const languages = ['js', 'ts', 'python', 'bash', 'json'];

/** A question of about `bytes` bytes: prose, and from 400 bytes on a fenced code block. */
export function question(bytes, next) {
  let text = '';
  while (Buffer.byteLength(text) < Math.min(bytes, 300)) text += prose[Math.floor(next() * prose.length)];
  if (bytes >= 400) {
    const language = languages[Math.floor(next() * languages.length)];
    text += `\n\n\`\`\`${language}\n`;
    while (Buffer.byteLength(text) < bytes - 40) text += codeLines[Math.floor(next() * codeLines.length)] + '\n';
    text += '```\n\n这样写对吗？';
  }
  return text;
}

/**
 * Asks questions one after another in one conversation until it holds `messages` messages
 * (a question and its reply each). Returns the conversation's id and the bytes of its replies.
 */
export async function makeConversation({ api, token, messages = 1000, seed = 15, onProgress }) {
  const next = random(seed);
  let last = null;
  const replyBytes = [];
  for (let asked = 0; asked < Math.ceil(messages / 2); asked++) {
    const content = question(150 + Math.floor(next() * 3750), next);
    const request = { content, accept: 'stream', from: 1, model: 'gpt-3.5-turbo' };
    if (last)
      Object.assign(request, { conversation_id: last.conversation_id, message_id: last.message_id, accid: last.accid });
    const { token: streamToken } = await call(api, token, 'POST', '/chatapi/text', request);
    last = await readReply(api, streamToken);
    if (!last) throw new Error('a reply stream ended without an event');
    replyBytes.push(Buffer.byteLength(last.content));
    onProgress?.(asked + 1);
  }
  return { conversationId: last.conversation_id, messages: replyBytes.length * 2, replyBytes };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const argument = (name, fallback) => {
    const index = process.argv.indexOf(name);
    return index >= 0 ? process.argv[index + 1] : fallback;
  };
  const api = argument('--api', 'http://127.0.0.1:8420/api/tessera');
  let token = argument('--token', '');
  if (!token) token = (await signIn(api, `bench-${Date.now()}`)).token;
  const made = await makeConversation({ api, token, messages: Number(argument('--messages', '1000')) });
  const sorted = [...made.replyBytes].sort((a, b) => a - b);
  console.log(
    JSON.stringify({
      token,
      conversation_id: made.conversationId,
      messages: made.messages,
      reply_bytes: { min: sorted[0], median: sorted[sorted.length >> 1], max: sorted.at(-1) },
    }),
  );
}
