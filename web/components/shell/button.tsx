// The shared button: fully rounded, the call-to-action fill by default.

import type { ComponentProps } from "react";

export type ButtonVariant = "default" | "destructive" | "outline" | "secondary" | "ghost" | "link";
export type ButtonSize = "default" | "sm" | "lg" | "icon";

export interface ButtonProps extends ComponentProps<"button"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant = "default", size = "default", className, type = "button", ...rest }: ButtonProps) {
  const classes = ["os-button", `os-button-${variant}`, `os-button-size-${size}`];
  if (variant === "default") classes.push("ostrel-cta");
  if (className) classes.push(className);
  return <button type={type} className={classes.join(" ")} {...rest} />;
}
