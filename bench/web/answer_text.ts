// Answer text of a model for the streaming benchmarks: headings, paragraphs
// with inline marks, lists, fenced code and tables, cut at a length.

function section(index: number): string {
  return [
    `## Part ${index}: what changed`,
    "",
    `Your week has **${index % 7} meetings** and a few _open_ tasks; see \`notes-${index}\` and [the plan](https://example.com/plan/${index}).`,
    "",
    "- Morning: review the inbox and reply to Sam",
    "- Afternoon: gym, then groceries",
    `- Evening: call about item ${index}`,
    "",
    "```ts",
    `const total${index} = items.filter((item) => item.done).length;`,
    "console.log(total);",
    "```",
    "",
    "| Day | Focus |",
    "|---|---|",
    `| Mon | Deep work ${index} |`,
    "| Tue | Errands |",
    "",
    "",
  ].join("\n");
}

export function answerOf(chars: number): string {
  let text = "";
  for (let index = 0; text.length < chars; index++) text += section(index);
  return text.slice(0, chars);
}
