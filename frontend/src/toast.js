// The toast host's settings and the two kinds of toast the pages raise.
import { toast } from 'vue-sonner'

// Top centre, 16 px below the window's top edge, 4 s each (paused on hover
// and while the page is hidden), three visible, 14 px apart when fanned out,
// swiped away upwards, no close button, one colour for every kind.
export const toasterSettings = {
  position: 'top-center',
  offset: 16,
  mobileOffset: 16,
  duration: 4000,
  visibleToasts: 3,
  gap: 14,
  expand: false,
  richColors: false,
  closeButton: false,
  swipeDirections: ['top'],
}

// The text is taken as given: a toast keeps it when the language changes.
export function showError(text) {
  toast.error(text)
}

export function showWarning(text) {
  toast.warning(text)
}
