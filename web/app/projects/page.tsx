"use client";

import { ProjectsPage } from "@/components/workspace/projects_page";

export default function ProjectsRoute() {
  return <ProjectsPage />;
}
