import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { LocalCopy } from './localCopy';

describe('local copy', () => {
  it('tells each conversation whose record, messages or presence changed, not a new place in the list', async () => {
    const copy = new LocalCopy(`told-${Date.now()}`);
    const told: string[] = [];
    copy.watch((id) => told.push(id));
    const first = { conversation_id: 1, title: 'First' };
    const second = { conversation_id: 2, title: 'Second' };
    const third = { conversation_id: 3, title: 'Third' };

    await copy.putList([first, second]);
    expect(told.splice(0)).toEqual(['1', '2']);
    // The same list again, then in another order: nothing to tell, the order kept.
    await copy.putList([first, second]);
    await copy.putList([second, first]);
    expect(told.splice(0)).toEqual([]);
    expect((await copy.list()).map((record) => record.title)).toEqual(['Second', 'First']);

    // A new title, a conversation gone, one added.
    await copy.putList([{ ...second, title: 'Renamed' }, third]);
    expect(told.splice(0).sort()).toEqual(['1', '2', '3']);
    expect((await copy.list()).map((record) => record.title)).toEqual(['Renamed', 'Third']);

    // Messages copied are told, and stay through a list that moves their conversation.
    await copy.putMessages(3, [{ conversation_id: 3, message_id: 9, from: 1, content: 'question' }]);
    expect(told.splice(0)).toEqual(['3']);
    await copy.putList([third, { ...second, title: 'Renamed' }]);
    expect(told).toEqual([]);
    expect((await copy.get(3))?.messages?.map((message) => message.content)).toEqual(['question']);
  });
});
