import { describe, expect, it } from "vitest";
import { findClues, scoreCandidates, searchWords } from "@/components/inbox/who_is_this_clues";

const them = (text: string) => ({ sent: false, text });
const me = (text: string) => ({ sent: true, text });

describe("who is this clues", () => {
  it("scores Dana by the better clue plus five for the other", () => {
    const messages = [me("hi Dana, are we still on?"), them("Yes see you at 6\n- Dana")];
    const clues = findClues(messages);
    expect(clues.map((c) => [c.kind, c.name, c.quote])).toEqual([
      ["signoff", "Dana", "– Dana"],
      ["addressed", "Dana", "hi Dana"],
    ]);
    const scored = scoreCandidates(
      [
        { id: "1", name: "Dana" },
        { id: "2", name: "Danai Okafor" },
      ],
      clues,
    );
    expect(scored.map((s) => [s.name, s.score, s.reason])).toEqual([
      ["Dana", 95, "you called them “Dana”"],
      ["Danai Okafor", 27.5, "you called them “Dana”"],
    ]);
  });

  it.each([
    [[them("hey okay here")], []],
    [[them("It's Hey")], []],
    [[them("Hi, Marco here")], [["intro", "Marco"]]],
    [[them("hi, marco here")], []],
    [[them("it’s josé garcía")], [["intro", "José"]]],
    [[them("this is Ana María")], [["intro", "Ana María"]]],
    [[them("I'm running late")], []],
    [[them("我是李明")], [["intro", "李明"]]],
    [[them("Thanks!\nÉlodie")], [["signoff", "Élodie"]]],
    [[them("Cheers, Tom")], [["signoff", "Tom"]]],
    [[them("sketchy, Tom")], []],
    [[me("Morning Priya")], [["addressed", "Priya"]]],
    [[them("Morning Priya")], []],
  ])("%j gives %j", (messages, expected) => {
    expect(findClues(messages).map((c) => [c.kind, c.name])).toEqual(expected);
  });

  it("folds accents and width when matching names, and collects search words", () => {
    const clues = findClues([them("c'est Zoë")]);
    expect(scoreCandidates([{ id: "z", name: "ＺＯＥ Martin" }], clues)[0]).toMatchObject({ score: 60, reason: "said “c'est Zoë”" });
    expect(searchWords(clues, [them("met Sarah at the Museum; Pat too"), them("c'est Zoë")])).toEqual(["Zoë", "Sarah", "Museum", "Pat"]);
  });
});
