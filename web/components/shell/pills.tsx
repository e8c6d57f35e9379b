// A choice of a few values as pill buttons with the role of a radio group,
// labelled with the choice's name; pressing a pill chooses its value.

export function Pills<T extends string | number>({
  label,
  value,
  choices,
  onChange,
  disabled = false,
}: {
  label: string;
  value: NoInfer<T>;
  choices: ReadonlyArray<readonly [T, string]>;
  onChange(value: NoInfer<T>): void;
  disabled?: boolean;
}) {
  return (
    <div className="os-pills" role="radiogroup" aria-label={label}>
      <span className="os-pills-label">{label}</span>
      {choices.map(([id, text]) => (
        <button key={String(id)} type="button" role="radio" aria-checked={value === id} className="os-pill" disabled={disabled} onClick={() => onChange(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}
