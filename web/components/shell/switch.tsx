// An on/off switch with an accessible name.

export function Switch({
  checked,
  onChange,
  label,
  disabled = false,
}: {
  checked: boolean;
  onChange?: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`os-switch${checked ? " os-switch-on" : ""}`}
      onClick={() => onChange?.(!checked)}
    >
      <span className="os-switch-thumb" />
    </button>
  );
}
