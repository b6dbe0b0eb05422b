import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

/** The feature flags the core reports in its application information. */
export interface Features {
  cloudEnabled: boolean;
  meetingsEnabled: boolean;
}

export const FeaturesContext = createContext<Features>({ cloudEnabled: false, meetingsEnabled: false });

export const useFeatures = () => useContext(FeaturesContext);
