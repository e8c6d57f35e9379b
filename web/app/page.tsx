import { HomeView } from "@/components/home/home_view";

export default function HomePage() {
  return <HomeView />;
}
