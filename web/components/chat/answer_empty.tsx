"use client";

// What an empty conversation offers: a line about the agent and three
// starters that fill the composer.

export const kStarters = ["What should I focus on today?", "Who should I reconnect with?", "Help me plan my week."] as const;

export interface EmptyConversationProps {
  disabled: boolean;
  onStarter(text: string): void;
}

export function EmptyConversation({ disabled, onStarter }: EmptyConversationProps) {
  return (
    <div className="os-chat-empty">
      <h2 className="os-section-heading">Make sense of your day.</h2>
      <p className="os-muted">
        Ostrel will suggest useful next steps from your selected life context as it becomes available. You can also ask about your plans, people and goals.
      </p>
      <div className="os-chat-starters">
        {kStarters.map((starter) => (
          <button key={starter} type="button" className="os-chat-starter" disabled={disabled} onClick={() => onStarter(starter)}>
            {starter}
          </button>
        ))}
      </div>
    </div>
  );
}
